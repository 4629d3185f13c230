#!/usr/bin/env bash
# Builds the QUIC library from Debian's source package with our fixes applied
# (scripts/patches/ngtcp2/*.patch, each says why) into a prefix outside the clone,
# static, and prints that prefix. A stamp keyed on the source version, the patches
# and the flags makes a second run a no-op.
#   CORVANE_DEPS_DIR  cache folder (default /var/cache/corvane)
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
cache=${CORVANE_DEPS_DIR:-/var/cache/corvane}
flags="-DENABLE_GNUTLS=ON -DENABLE_OPENSSL=OFF -DENABLE_SHARED_LIB=OFF -DENABLE_STATIC_LIB=ON -DCMAKE_POSITION_INDEPENDENT_CODE=ON -DCMAKE_BUILD_TYPE=RelWithDebInfo"

bash "$here/enable-source-packages.sh" >&2
version=$(apt-cache showsrc ngtcp2 | awk '/^Version:/ { print $2; exit }')
[ -n "$version" ] || { echo "no source package of ngtcp2 known to apt" >&2; exit 1; }
key=$({ echo "$version $flags"; cat "$here"/patches/ngtcp2/*.patch; } | sha256sum | cut -c1-16)
prefix=$cache/ngtcp2-$key
if [ -f "$prefix/.stamp" ]; then
  echo "$prefix"
  exit 0
fi

t0=$SECONDS
echo "ngtcp2 $version: fetching and building into $prefix" >&2
mkdir -p "$cache"
work=$(mktemp -d "$cache/.ngtcp2.XXXXXX")
trap 'rm -rf "$work"' EXIT
(cd "$work" && apt-get source -qq --only-source "ngtcp2=$version" >&2)
src=$(find "$work" -mindepth 1 -maxdepth 1 -type d -name 'ngtcp2-*' | head -n 1)
for p in "$here"/patches/ngtcp2/*.patch; do
  patch -d "$src" -p1 -s --forward <"$p" >&2
done
cmake -S "$src" -B "$work/build" -G Ninja $flags -DCMAKE_INSTALL_PREFIX="$prefix" \
  -DCMAKE_INSTALL_LIBDIR=lib >/dev/null
cmake --build "$work/build" -j"$(nproc)" >/dev/null
rm -rf "$prefix"
cmake --install "$work/build" >/dev/null
touch "$prefix/.stamp"
echo "ngtcp2 $version built in $((SECONDS - t0)) s" >&2
echo "$prefix"
