#!/usr/bin/env bash
# corvane itself on a virtual display: it builds its window (the web view's
# folder appears in the data folder next to the executable), a second start
# hands over to it and ends with 0 without a window of its own, and "--purge"
# ends at once without any window or single-instance check.
# Usage: window_smoke.sh PATH/TO/corvane
set -u -o pipefail
SKIP=77
PROGRAM=${1:?usage: $0 PATH/TO/corvane}
for tool in Xvfb; do command -v $tool >/dev/null || { echo "SKIP: $tool missing"; exit $SKIP; }; done

WORK=$(mktemp -d /tmp/cvwin.$$.XXXXXX)
PIDS=()
cleanup() {
  local p
  for p in "${PIDS[@]}"; do kill -TERM "$p" 2>/dev/null; done
  for p in "${PIDS[@]}"; do wait "$p" 2>/dev/null; done
  rm -rf "$WORK"
}
trap cleanup EXIT
die() { echo "FAIL: $*" >&2; for f in "$WORK"/*.log; do echo "--- $f" >&2; tail -n 20 "$f" >&2; done; exit 1; }

# A copy of its own, so that its data folder "Corvane-Daten" and its
# single-instance socket belong to this run alone.
mkdir -p "$WORK/bin" "$WORK/run"
chmod 700 "$WORK/run"
cp "$PROGRAM" "$WORK/bin/corvane"
export XDG_RUNTIME_DIR=$WORK/run NO_COLOR=1

Xvfb -displayfd 1 -nolisten tcp -screen 0 1024x768x24 >"$WORK/display" 2>"$WORK/xvfb.log" &
PIDS+=($!)
for i in $(seq 1 50); do [ -s "$WORK/display" ] && break; sleep 0.1; done
[ -s "$WORK/display" ] || { echo "SKIP: Xvfb did not start"; exit $SKIP; }
export DISPLAY=:$(head -1 "$WORK/display")

"$WORK/bin/corvane" --lang en >"$WORK/first.log" 2>&1 &
FIRST=$!
PIDS+=($FIRST)
for i in $(seq 1 150); do [ -d "$WORK/bin/Corvane-Daten/webview" ] && break; sleep 0.1; done
[ -d "$WORK/bin/Corvane-Daten/webview" ] || die "no window: no web view folder"
sleep 1
kill -0 $FIRST 2>/dev/null || die "corvane ended on its own"

timeout 10 "$WORK/bin/corvane" --lang de >"$WORK/second.log" 2>&1
rc=$?
[ $rc = 0 ] || die "second start ended with $rc"
kill -0 $FIRST 2>/dev/null || die "the first instance ended at the second start"
[ -e "$WORK/bin/Corvane-Daten/corvane.json" ] && die "settings written without a change"

# The purge removes system changes: as root it runs in an empty network namespace of its own, so
# nothing of this machine is touched; without root it can only fail (1).
if [ "$(id -u)" = 0 ]; then isolate=(unshare --net); else isolate=(); fi
DISPLAY= timeout 20 "${isolate[@]}" "$WORK/bin/corvane" --purge >"$WORK/purge.log" 2>&1
rc=$?
[ $rc = 0 ] || [ $rc = 1 ] || die "--purge ended with $rc"
[ "$(id -u)" != 0 ] || [ $rc = 0 ] || die "--purge as root ended with $rc"
kill -0 $FIRST 2>/dev/null || die "the first instance ended at the purge"
echo PASS
