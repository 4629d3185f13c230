#!/usr/bin/env bash
# Configures and builds Corvane into ${BUILD_DIR:-build}.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${BUILD_DIR:-build}
ngtcp2=$(bash scripts/build-ngtcp2.sh)
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=${BUILD_TYPE:-RelWithDebInfo} \
  -DCORVANE_NGTCP2_PREFIX="$ngtcp2" >/dev/null
cmake --build "$build" -j"$(nproc)"
