#!/usr/bin/env bash
# Builds the Debian package users install: a Release build in build-package, then cpack.
# Prints the package's path; install it with: sudo apt install ./<that path>
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
build=build-package
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF >/dev/null
cmake --build "$build"
(cd "$build" && cpack -G DEB >/dev/null)
ls "$PWD/$build"/velkora-programmer_*.deb
