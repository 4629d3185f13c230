#!/usr/bin/env bash
# Builds the fuzz targets of fuzz/ with clang (libFuzzer, AddressSanitizer, UBSan) and runs them.
#
#   scripts/fuzz.sh [SECONDS] [TARGET...]        build, then run each target SECONDS (60)
#   scripts/fuzz.sh --build-only                 build only (ctest's set-up step)
#   scripts/fuzz.sh --no-build SECONDS TARGET... run only
#
# Targets are named after fuzz/NAME_fuzz.cpp; without names all of them run, in parallel, pinned
# to FUZZ_CORES (a taskset list; default the last four cores). Each first replays its regression
# inputs (fuzz/regressions/NAME/) and seeds (fuzz/corpus/NAME/), then fuzzes from the seeds and
# what earlier runs found (kept in the build folder, never in the tree). A crash, leak, timeout or
# undefined behaviour fails the run; the input that shows it is kept in
# FUZZ_BUILD_DIR/findings/NAME/. Exit 77 when clang or libFuzzer is missing.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
build=${FUZZ_BUILD_DIR:-build-fuzz}
mkdir -p "$build"
build=$(cd "$build" && pwd)
cc=${FUZZ_CC:-clang-19}
cxx=${FUZZ_CXX:-clang++-19}

do_build=1
do_run=1
case "${1:-}" in
  --build-only) do_run=0; shift ;;
  --no-build) do_build=0; shift ;;
esac
seconds=${1:-60}
[ $# -gt 0 ] && shift
targets=("$@")
if [ ${#targets[@]} -eq 0 ]; then
  for f in fuzz/*_fuzz.cpp; do
    n=${f##*/}
    targets+=("${n%_fuzz.cpp}")
  done
fi

if ! command -v "$cxx" >/dev/null; then
  echo "fuzz: $cxx is missing (scripts/setup.sh installs it)" >&2
  exit 77
fi

if [ $do_build = 1 ]; then
  # Few jobs: the fuzz build shares the machine with the regular one and its tests.
  ngtcp2=$(bash scripts/build-ngtcp2.sh)
  cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCORVANE_FUZZ=ON \
    -DCMAKE_C_COMPILER="$cc" -DCMAKE_CXX_COMPILER="$cxx" -DCORVANE_NGTCP2_PREFIX="$ngtcp2" >/dev/null
  cmake --build "$build" -j"${FUZZ_JOBS:-4}" --target fuzz_targets
fi
[ $do_run = 1 ] || exit 0

n=$(nproc)
cores=${FUZZ_CORES:-$((n > 4 ? n - 4 : 0))-$((n - 1))}
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}

run_one() {
  local t=$1 bin="$build/fuzz/$1_fuzz"
  local corpus="$build/corpus/$t" findings="$build/findings/$t"
  [ -x "$bin" ] || { echo "fuzz: $bin is not built" >&2; return 1; }
  mkdir -p "$corpus" "$findings"
  local seeds=() regressions=()
  [ -d "$root/fuzz/corpus/$t" ] && seeds=("$root/fuzz/corpus/$t")
  if [ -d "$root/fuzz/regressions/$t" ]; then
    mapfile -t regressions < <(find "$root/fuzz/regressions/$t" -type f | sort)
  fi
  local log="$build/findings/$t.log" rc=0
  : >"$log"
  if [ ${#regressions[@]} -gt 0 ]; then
    taskset -c "$cores" "$bin" -timeout=10 "${regressions[@]}" >>"$log" 2>&1 || rc=$?
  fi
  if [ $rc -eq 0 ]; then
    taskset -c "$cores" "$bin" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
      -print_final_stats=1 -artifact_prefix="$findings/" "$corpus" "${seeds[@]}" >>"$log" 2>&1 ||
      rc=$?
  fi
  if [ $rc -ne 0 ]; then
    echo "fuzz: $t FOUND A FAULT (exit $rc); input in $findings/, log $log" >&2
    tail -40 "$log" >&2
    return 1
  fi
  echo "fuzz: $t clean after ${seconds}s: $(grep -E '^stat::number_of_executed_units' "$log" | awk '{print $2}') runs"
}

failed=0
pids=()
for t in "${targets[@]}"; do
  run_one "$t" &
  pids+=($!)
done
for p in "${pids[@]}"; do
  wait "$p" || failed=1
done
exit $failed
