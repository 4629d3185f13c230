#!/usr/bin/env bash
# `cmake --install` into a staging folder: the program, its menu entry and its icons land where a
# desktop looks for them, and the program holds CAP_NET_ADMIN (as root; without root the install
# only warns, and the capability is not checked).
# Usage: desktop_install.sh BUILD_DIR
set -u -o pipefail
build=${1:?usage: $0 BUILD_DIR}
stage=$(mktemp -d /tmp/corvane-install.$$.XXXXXX)
trap 'rm -rf "$stage"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

out=$(DESTDIR="$stage" cmake --install "$build" --prefix /usr/local 2>&1) || fail "install: $out"
root=$stage/usr/local
for f in bin/corvane libexec/corvane/corvane-clipboard share/applications/corvane.desktop \
  share/icons/hicolor/32x32/apps/corvane.png share/icons/hicolor/128x128/apps/corvane.png \
  share/icons/hicolor/scalable/apps/corvane.svg; do
  [ -s "$root/$f" ] || fail "$f not installed"
done
[ -x "$root/bin/corvane" ] || fail "program not executable"
# Only what we put there: nothing of the tests or the driver.
extra=$(cd "$root" && find . -type f | grep -v -x -e ./bin/corvane -e ./libexec/corvane/corvane-clipboard \
  -e ./share/applications/corvane.desktop \
  -e '\./share/icons/hicolor/.*/apps/corvane\..*')
[ -z "$extra" ] || fail "also installed: $extra"

entry=$root/share/applications/corvane.desktop
for line in '[Desktop Entry]' 'Type=Application' 'Name=Corvane' 'Exec=corvane' 'Icon=corvane' \
  'Terminal=false' 'StartupWMClass=corvane'; do
  grep -qxF "$line" "$entry" || fail "entry lacks $line"
done
if command -v desktop-file-validate >/dev/null; then
  desktop-file-validate "$entry" || fail "entry does not validate"
fi
file "$root/share/icons/hicolor/128x128/apps/corvane.png" | grep -q "128 x 128" || fail "128 px icon"
file "$root/share/icons/hicolor/32x32/apps/corvane.png" | grep -q "32 x 32" || fail "32 px icon"

if [ "$(id -u)" = 0 ]; then
  caps=$(/usr/sbin/getcap "$root/bin/corvane")
  [[ $caps == *cap_net_admin=ep* ]] || fail "program lacks CAP_NET_ADMIN: '$caps'"
else
  echo "$out" | grep -q "setcap cap_net_admin+ep" || fail "no word about the capability: $out"
fi
echo PASS
