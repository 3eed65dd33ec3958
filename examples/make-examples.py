#!/usr/bin/env python3
"""Writes the example Intel HEX files used by scripts/demo.sh.

loader.hex  - a stand-in RAM loader image for the RAM window at 0x20000000. The virtual
              board plays the loader itself, so the bytes only have to travel and read back.
program.hex - a small user program for the flash window at 0x08000000: a vector table
              followed by deterministic filler, 10 blocks of 256 bytes.

Both files are deterministic: running the script again gives the same bytes.
"""
import os
import struct

HERE = os.path.dirname(os.path.abspath(__file__))


def record(address, rtype, data):
    body = bytes([len(data), (address >> 8) & 0xFF, address & 0xFF, rtype]) + data
    checksum = (-sum(body)) & 0xFF
    return ":" + (body + bytes([checksum])).hex().upper() + "\n"


def intel_hex(base, data):
    """Data records of 16 bytes from base, with type 04 records for each 64 KiB page."""
    lines = []
    page = None
    for offset in range(0, len(data), 16):
        address = base + offset
        if address >> 16 != page:
            page = address >> 16
            lines.append(record(0, 0x04, struct.pack(">H", page)))
        lines.append(record(address & 0xFFFF, 0x00, data[offset:offset + 16]))
    lines.append(record(0, 0x01, b""))
    return "".join(lines)


def filler(length, seed):
    """Bytes from a small linear congruential generator, so the files never change."""
    out = bytearray()
    state = seed
    while len(out) < length:
        state = (state * 1103515245 + 12345) & 0x7FFFFFFF
        out.append((state >> 16) & 0xFF)
    return bytes(out)


def loader_image():
    # Initial stack pointer and entry point, a name, then filler: 1 KiB in all.
    head = struct.pack("<II", 0x20008000, 0x20000009) + b"velkora stand-in loader\0"
    return head + filler(1024 - len(head), 0x4C4F4144)


def program_image():
    # Cortex-M style vector table (stack top, reset handler), a name, then filler: 2560 bytes.
    head = struct.pack("<II", 0x20008000, 0x08000101) + b"velkora example program\0"
    body = head + filler(2560 - len(head) - 1, 0x50524F47)
    return body + b"\x5A"  # the last byte is not 0xFF, so all ten blocks are used


def main():
    with open(os.path.join(HERE, "loader.hex"), "w", newline="\n") as f:
        f.write(intel_hex(0x20000000, loader_image()))
    with open(os.path.join(HERE, "program.hex"), "w", newline="\n") as f:
        f.write(intel_hex(0x08000000, program_image()))


if __name__ == "__main__":
    main()
