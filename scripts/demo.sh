#!/usr/bin/env bash
# Builds the programmer and the virtual board, starts the board paced at the line rate,
# programs the example files (examples/) into it with every step switch at --speed 8,
# then stops the board and shows its report. Exits with the programmer's exit code.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
build=build
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$build" --target velkora-programmer velkora-board
board_exe=$(find "$build" -type f -name velkora-board -perm -u+x | head -n 1)

work=$(mktemp -d)
board_pid=""
cleanup() {
    [ -n "$board_pid" ] && kill -TERM "$board_pid" 2>/dev/null || true
    rm -rf "$work"
}
trap cleanup EXIT

"$board_exe" --pace --dump "$work/flash.bin" \
    >"$work/board.out" 2>"$work/board.err" &
board_pid=$!
for _ in $(seq 100); do
    [ -s "$work/board.out" ] && break
    sleep 0.1
done
port=$(head -n 1 "$work/board.out")
echo "Virtual board on $port"

set +e
set -x
"$build/velkora-programmer" examples/loader.hex examples/program.hex \
    --verify_bootloader --erase --load --verify_program --run --speed 8 --english --port "$port"
{ code=$?; set +x; } 2>/dev/null
set -e

kill -TERM "$board_pid"
wait "$board_pid" || true
board_pid=""
echo "Board report:"
cat "$work/board.err"
objcopy -I ihex -O binary examples/program.hex "$work/program.bin"
if cmp -s -n "$(stat -c %s "$work/program.bin")" "$work/program.bin" "$work/flash.bin"; then
    echo "Board flash holds examples/program.hex."
else
    echo "Board flash differs from examples/program.hex."
fi
echo "Programmer exit code: $code"
exit "$code"
