#!/usr/bin/env bash
# Builds the Windows program from the same CMake tree with MinGW-w64: the libraries first
# (scripts/build-windows-deps.sh, a no-op when they are built), then every target into DIR/bin:
# corvane.exe, corvane-driver.exe, corvane-key-id.exe, the stand-in wintun.dll and the test
# programs.
# Usage: scripts/build-windows.sh [DIR]   (default: build-windows)
#   CORVANE_WINTUN_DLL   a real wintun.dll 0.14.1 for x64 to hold instead of the stand-in
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=$(realpath -m "${1:-$root/build-windows}")

deps=$(bash "$root/scripts/build-windows-deps.sh" | tee /dev/stderr | tail -1)
mkdir -p "$build"
# A folder configured from another source tree (the Windows layer's own tree of earlier
# versions), or against another libraries' prefix, is configured anew: CMake keeps what
# pkg-config found in the old prefix.
if [ -f "$build/CMakeCache.txt" ] &&
  { ! grep -qx "CMAKE_HOME_DIRECTORY:INTERNAL=$root" "$build/CMakeCache.txt" ||
    ! grep -qE "^CORVANE_WINDOWS_DEPS:[A-Z]+=$deps\$" "$build/CMakeCache.txt"; }; then
  rm -rf "$build/CMakeCache.txt" "$build/CMakeFiles"
fi
# Release: the debug information would make each program some ten times larger under Wine.
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=${BUILD_TYPE:-Release} \
  -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-w64.cmake" -DCORVANE_WINDOWS_DEPS="$deps" \
  -DCORVANE_NGTCP2_PREFIX="$deps" \
  ${CORVANE_WINTUN_DLL:+-DCORVANE_WINTUN_DLL="$CORVANE_WINTUN_DLL"} >"$build/configure.log" 2>&1 ||
  { cat "$build/configure.log"; exit 1; }
jobs=${CORVANE_JOBS:-$(($(nproc) < 8 ? $(nproc) : 8))}
cmake --build "$build" -j"$jobs"
