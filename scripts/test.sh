#!/usr/bin/env bash
# Builds everything with AddressSanitizer and UndefinedBehaviorSanitizer and runs every test (the
# Windows build under Wine among them, where its Qt package is found). Then the link's Qt-only
# platform layer, the reference for other platforms, runs the end-to-end tests.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
build=build-sanitize
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DVELKORA_SANITIZE=ON -DVELKORA_WERROR=ON
cmake --build "$build"
ctest --test-dir "$build" --output-on-failure --timeout 900
reference=build-qt-reference
cmake -S . -B "$reference" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DVELKORA_SANITIZE=ON -DVELKORA_WERROR=ON \
      -DVELKORA_PLATFORM=qt
cmake --build "$reference"
ctest --test-dir "$reference" --output-on-failure --timeout 900 -R '^tst_(programmingrun|programminginvariant|parallelruns)$'
