#!/usr/bin/env bash
# Installs every Debian package that building, running and testing Corvane needs.
# Idempotent: packages already present are skipped, and the package lists are
# refreshed once, only when something is missing.
set -euo pipefail

packages=(
  # build
  build-essential cmake ninja-build pkg-config clang-format
  libgtest-dev libgmock-dev libbenchmark-dev
  # fuzz targets (scripts/fuzz.sh): clang with libFuzzer and the sanitizers
  clang-19 libclang-rt-19-dev
  # back end
  libgnutls28-dev libsodium-dev
  # the QUIC library is built from its source package (scripts/build-ngtcp2.sh)
  dpkg-dev patch
  libasio-dev nlohmann-json3-dev libspdlog-dev libfmt-dev libbrotli-dev brotli
  libnice-dev libopendht-dev libglib2.0-dev
  # window
  libgtk-3-dev libwebkit2gtk-4.1-dev
  # system changes made by the program
  iproute2 nftables libcap2-bin
  # tests: namespaces, traffic, window, page, artwork
  iputils-ping iperf3 socat jq procps conntrack dhtnode coturn
  # firewalls that the firewall scenario runs in a namespace (ufw through iptables-nft)
  iptables ufw
  # speed comparison in scripts/bench-tunnel.sh
  wireguard-go wireguard-tools
  xvfb xauth x11-utils imagemagick librsvg2-bin
  chromium
  # windows layer
  g++-mingw-w64-x86-64-posix binutils-mingw-w64-x86-64 wine64 wine
  # the Windows program's libraries, cross-built from source packages; Wine builtin DLLs
  dpkg-dev autoconf automake libtool m4 meson libz-mingw-w64-dev wine64-tools
)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done

if [ ${#missing[@]} -gt 0 ]; then
  export DEBIAN_FRONTEND=noninteractive
  apt-get update
  apt-get install -y --no-install-recommends "${missing[@]}"
fi

# The page tests drive Debian's chromium with playwright-core from npm.
if [ -f tests/page/package.json ] && [ ! -d tests/page/node_modules/playwright-core ]; then
  (cd tests/page && npm ci --no-audit --no-fund)
fi
