#!/usr/bin/env bash
# Installs the Debian packages the build, the tests and the demo need, when any is missing.
# With the argument "fuzz", also clang and its sanitizer and libFuzzer runtime (scripts/fuzz.sh).
set -euo pipefail
# help2man: man pages; dpkg-dev, file: the Debian package (dpkg-shlibdeps); man-db: man -l;
# bash-completion: the completion's test loads it as an interactive shell would;
# g++-mingw-w64-x86-64-posix, zip: the Windows build and its download (scripts/windows.sh);
# wine64: runs the Windows build in the tests; xvfb: the X server the window's tests start (and Wine's
# window), imagemagick: its pictures (import), xdotool: a barcode reader's typing into the window;
# libqt5sql5-sqlite, libqt5sql5-psql: records in a database; postgresql: the server the tests start;
# openssl: the certificates of its TLS; locales: ru_RU.UTF-8, the language of a server whose
# messages the record must not read; libcpp-httplib-dev, libssl-dev: velkora-records serve's HTTP
# and HTTPS; chromium: its page, drawn headless by the tests; poppler-utils: the shift report's PDF
# read back (pdftotext) and drawn (pdftoppm); wrk: the page's load, measured by scripts/bench-page.sh.
packages=(cmake ninja-build g++ make qtbase5-dev libqt5serialport5-dev binutils
          libqt5sql5-sqlite libqt5sql5-psql postgresql openssl locales
          help2man dpkg-dev file man-db bash-completion
          g++-mingw-w64-x86-64-posix zip wine64 xvfb imagemagick
          libcpp-httplib-dev libssl-dev chromium poppler-utils xdotool wrk)
[ "${1:-}" = fuzz ] && packages+=(clang-14 libclang-rt-14-dev)
missing=()
for p in "${packages[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
sudo=""
[ "$(id -u)" -ne 0 ] && sudo="sudo"
if [ ${#missing[@]} -ne 0 ]; then
    echo "Installing: ${missing[*]}"
    export DEBIAN_FRONTEND=noninteractive
    $sudo apt-get update -qq
    $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
# A PostgreSQL server that speaks Russian (lc_messages) needs the locale generated.
if ! locale -a 2>/dev/null | grep -qix 'ru_RU.utf-\?8'; then
    $sudo sed -i 's/^# *\(ru_RU.UTF-8 UTF-8\)/\1/' /etc/locale.gen
    grep -q '^ru_RU.UTF-8 UTF-8' /etc/locale.gen || echo 'ru_RU.UTF-8 UTF-8' | $sudo tee -a /etc/locale.gen >/dev/null
    $sudo locale-gen
fi
