#!/usr/bin/env bash
# Fuzzes the Intel HEX reader (both windows' readFile) with libFuzzer under AddressSanitizer and
# UndefinedBehaviorSanitizer, for the given number of seconds (default 60), one job.
# New inputs go to build-fuzz/corpus; the committed seeds and findings in tests/fuzz/corpus are read
# too. A crash leaves its input as build-fuzz/crash-*: add it to tests/fuzz/corpus, where the test
# command replays it.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-60}
scripts/install-deps.sh fuzz
build=build-fuzz
CC=clang-14 CXX=clang++-14 cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DVELKORA_SANITIZE=ON -DVELKORA_FUZZ=ON >/dev/null
cmake --build "$build" --target fuzz_hexreader -j2
mkdir -p "$build/corpus"
export ASAN_OPTIONS=detect_leaks=1:halt_on_error=1
export UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1
exec "$build/tests/fuzz/fuzz_hexreader" -max_total_time="$seconds" \
    -max_len=4096 -dict=tests/fuzz/hex.dict -print_final_stats=1 -artifact_prefix="$build/" \
    "$build/corpus" tests/fuzz/corpus
