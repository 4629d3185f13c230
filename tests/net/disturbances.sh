#!/usr/bin/env bash
# Underlay disturbances under a game-like load: member a streams UDP to member b
# through the tunnel while a's underlay loses everything (2 s, 8 s) or half or a
# tenth of its packets. After each, replies through the mesh connection (a -> b)
# and the host connection (a -> h) arrive again within 2 s of its end.
# Usage: disturbances.sh PATH/TO/corvane-driver
source "$(dirname "$0")/lib.sh"
source "$(dirname "$0")/lan.sh"
source "$(dirname "$0")/disturb.sh"
source "$(dirname "$0")/load.sh"
need_root
need_tools nft iperf3

start_lan h a b
wait_path a b direct 30 >/dev/null || exit 1

log "game-like stream a -> b, pings a -> b and a -> h"
serve b 5201
game a b 5201 600
GAME=$!
watch a b
watch a h

# KIND SECONDS: each disturbance and how long it lasts. A case that fails is noted and
# the others still run, so that one run shows every kind.
CASES=("outage 2" "outage 8" "loss:50 5" "loss:10 10")
FAILED=()
for c in "${CASES[@]}"; do
  read -r kind secs <<<"$c"
  wait_state a '.session.status_text == "Verbunden"' 30
  back=$(wait_path a b direct 30) || exit 1
  kill -0 $GAME 2>/dev/null || die "the stream a -> b ended: $(tail -n 5 "$WORK/iperf-game.a.b")"
  log "$kind for $secs s (mesh path direct again after ${back} s)"
  end=$(disturb_for a $kind $secs) || exit 1
  for to in b h; do
    s=$(recovery a $to $end)
    log "  a -> $to: longest silence within 4 s of the end: $s s"
    at_most $s 2 || FAILED+=("a -> $to silent for $s s after $kind ($secs s)")
  done
done
[ ${#FAILED[@]} = 0 ] || die "$(printf '%s; ' "${FAILED[@]}")"

unwatch a b
unwatch a h
for n in a b h; do stop_driver $n; done
log "PASS"
