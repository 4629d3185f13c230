#!/usr/bin/env bash
# Builds the Windows program with MinGW-w64 into <build>/windows (scripts/build-windows.sh, which
# cross-builds the libraries first) and runs its tests under Wine.
# Usage: scripts/test-windows.sh [BUILD_DIR]   (default: ${BUILD_DIR:-build})
#
# Each run gets a fresh Wine prefix and its own persistent wineserver, which this script stops
# at the end. As root the tests run in a network namespace of their own that holds a TUN device
# named "Corvane", so the adapter's interface lookup finds it; otherwise those tests skip.
# netsh and powershell of the prefix are replaced by a recorder (Wine's are empty stubs).
# With Xvfb installed, the window tests get a virtual display; otherwise they skip.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
main_build=$(realpath -m "${1:-${BUILD_DIR:-$root/build}}")
build="$main_build/windows"

for tool in x86_64-w64-mingw32-g++-posix x86_64-w64-mingw32-windres wine wineserver wineboot \
  dpkg-source meson autoreconf; do
  if ! command -v "$tool" >/dev/null || [ ! -x /usr/lib/wine/wine64 ]; then
    echo "test-windows: $tool or wine64 is missing (scripts/setup.sh installs them); skipped"
    exit 77
  fi
done

# Built before entering the namespace: the libraries' sources come from the package archive.
if [ "${CORVANE_IN_NETNS:-}" != 1 ]; then
  bash "$root/scripts/build-windows.sh" "$build"
fi

if [ "${CORVANE_IN_NETNS:-}" != 1 ] && [ "$(id -u)" = 0 ] && command -v unshare >/dev/null; then
  # The namespace is private to this run, so the fixed adapter name cannot collide.
  exec unshare --net env CORVANE_IN_NETNS=1 bash "$0" "$main_build"
fi
if [ "${CORVANE_IN_NETNS:-}" = 1 ]; then
  ip link set lo up
  ip tuntap add dev Corvane mode tun ||
    echo "test-windows: no TUN device here; the adapter-creation cases skip"
fi

WINEPREFIX=$(mktemp -d /tmp/corvane-wine.XXXXXX)
# No Mono or Gecko prompts; no debugger waiting on a crashed test; netsh and powershell load
# from their files (the recorder below).
export WINEPREFIX WINEDEBUG=-all
export WINEDLLOVERRIDES="mscoree,mshtml=;winedbg.exe=d;netsh.exe,powershell.exe=n"
unset DISPLAY
xvfb_pid=
cleanup() {
  wineserver -k 2>/dev/null || true
  [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null || true
  rm -rf "$WINEPREFIX"
}
trap cleanup EXIT

if command -v Xvfb >/dev/null; then
  # Display numbers from the pid keep parallel runs apart; a taken one is retried.
  for n in $(seq 0 9); do
    display=$(( ($$ + n) % 900 + 100 ))
    Xvfb ":$display" -screen 0 1280x1024x24 -nolisten tcp >/dev/null 2>&1 &
    xvfb_pid=$!
    sleep 0.5
    if kill -0 "$xvfb_pid" 2>/dev/null; then export DISPLAY=":$display"; break; fi
    xvfb_pid=
  done
fi

# The prefix first; a persistent server only afterwards (before wineboot it breaks COM set-up).
wineboot -i >/dev/null 2>&1
wine winecfg /v win10 >/dev/null 2>&1
wineserver -w
# netsh and powershell are empty stubs under Wine: a recorder takes their place, so the tests see
# the argument arrays exactly as the tools receive them.
system32="$WINEPREFIX/drive_c/windows/system32"
cp "$build/bin/tool_recorder.exe" "$system32/netsh.exe"
cp "$build/bin/tool_recorder.exe" "$system32/WindowsPowerShell/v1.0/powershell.exe"
wineserver -p </dev/null >/dev/null 2>&1
# Wine's services start here, away from the pipe of whoever runs this script.
/usr/lib/wine/wine64 cmd /c exit 0 </dev/null >/dev/null 2>&1 || true

# Wine sends from the address it picks, whatever IN_PKTINFO names (Windows honours it): the two
# cases that must answer from a second loopback address cannot pass under Wine.
export GTEST_FILTER='-Loopback/BindAddresses.DialAndAccept/wildcard_v4:Loopback/BindAddresses.DialAndAccept/dual_stack_to_v4'
cd "$build"
ctest --output-on-failure -j"$(($(nproc) < 8 ? $(nproc) : 8))" --timeout 300 2>&1 | tee "$build/ctest.log"
status=${PIPESTATUS[0]}
# GoogleTest skips pass in ctest's summary; name them, with their reasons.
grep -h -B2 '^\[  SKIPPED \] .* ([0-9]* ms)$' Testing/Temporary/LastTest.log 2>/dev/null |
  grep -v '^\[ RUN' | grep -v '^--$' || true
exit "$status"
