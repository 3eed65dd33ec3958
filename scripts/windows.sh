#!/usr/bin/env bash
# Cross-builds velkora-programmer.exe, velkora-hexinfo.exe, velkora-read.exe, velkora-station.exe,
# velkora-station-gui.exe and velkora-records.exe for 64-bit Windows (static: no DLL
# to ship) with MinGW-w64 against the static Qt in ../shared/deps, and packs the download
# velkora-programmer-<version>-win64.zip. Usage: scripts/windows.sh [build folder]
# (default build-windows). Qt is unpacked into the build folder, never into the sources.
set -euo pipefail
cd "$(dirname "$0")/.."
source=$PWD
build=${1:-build-windows}
mkdir -p "$build"
build=$(cd "$build" && pwd)
qt_archive=${VELKORA_QT_MINGW_ARCHIVE:-$source/../shared/deps/qt5-mingw-w64-static-gui-psql-5.15.8.tar.xz}
if [ ! -f "$qt_archive" ]; then
    echo "windows.sh: Qt for MinGW-w64 not found at $qt_archive" >&2
    exit 1
fi

qt=$build/qt5-mingw
stamp=$qt/.unpacked-from
if [ ! -f "$stamp" ] || [ "$(cat "$stamp")" != "$(stat -c '%n %s %Y' "$qt_archive")" ]; then
    rm -rf "$qt"
    tar -xJf "$qt_archive" -C "$build"
    stat -c '%n %s %Y' "$qt_archive" > "$stamp"
fi

# cpp-httplib for velkora-records serve: the one full header (a MinGW-w64 build has no
# libcpp-httplib), over the OpenSSL that comes with the Qt above.
httplib_archive=${VELKORA_HTTPLIB_ARCHIVE:-$source/../shared/deps/cpp-httplib-0.11.4-deb12u1.tar.xz}
httplib_options=()
if [ -f "$httplib_archive" ]; then
    tar -xJf "$httplib_archive" -C "$build"
    httplib_options=(-DVELKORA_HTTPLIB_DIR="$build/cpp-httplib-0.11.4" -DOPENSSL_ROOT_DIR="$qt")
else
    echo "windows.sh: $httplib_archive not found: velkora-records.exe without serve" >&2
fi

cmake -S . -B "$build/cmake" -G Ninja -DCMAKE_BUILD_TYPE=Release -DVELKORA_WERROR=ON \
      -DCMAKE_TOOLCHAIN_FILE="$source/packaging/windows/mingw-w64-x86_64.cmake" \
      -DVELKORA_QT_PREFIX="$qt" -DBUILD_TESTING=OFF "${httplib_options[@]}"
cmake --build "$build/cmake" -j2

version=$(sed -n 's/^project(velkora-programmer VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)
name=velkora-programmer-$version-win64
stage=$build/$name
rm -rf "$stage" "$build/$name.zip"
mkdir -p "$stage/licenses"
cp "$build/cmake/velkora-programmer.exe" "$build/cmake/velkora-hexinfo.exe" "$stage/"
cp "$build/cmake/velkora-read.exe" "$stage/"
# The production station, beside the programmer.
cp "$build/cmake/velkora-station.exe" "$stage/"
# The station in a window.
cp "$build/cmake/velkora-station-gui.exe" "$stage/"
# The station's records, asked about.
cp "$build/cmake/velkora-records.exe" "$stage/"
x86_64-w64-mingw32-strip "$stage"/*.exe
cp "$qt"/licenses/LICENSE.* "$stage/licenses/"
# The read-me in Windows line ends, so that Notepad shows its lines.
sed "s/@VERSION@/$version/g; s/\$/\r/" packaging/windows/README.txt > "$stage/README.txt"
(cd "$build" && zip -q -r -X "$name.zip" "$name")
echo "$build/$name.zip"
