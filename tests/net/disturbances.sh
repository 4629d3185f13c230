#!/usr/bin/env bash
# Underlay disturbances under load: member a streams game-like UDP to member b and
# b sends bulk TCP to the host, all through the tunnel, while a's underlay loses
# everything (2 s, 8 s) or half or a tenth of its packets, and then the host's
# loses everything for 2 s (twice: what goes wrong there does not every time) or
# half of them. After each, replies through the mesh connection (a -> b) and both
# members' host connections (a -> h, b -> h) arrive again within 2 s of its end.
# Usage: disturbances.sh PATH/TO/corvane-driver
source "$(dirname "$0")/lib.sh"
source "$(dirname "$0")/lan.sh"
source "$(dirname "$0")/disturb.sh"
source "$(dirname "$0")/load.sh"
need_root
need_tools nft iperf3

start_lan h a b
wait_path a b direct 30 >/dev/null || exit 1

log "game-like stream a -> b, bulk TCP b -> h, pings a -> b, a -> h and b -> h"
serve b 5201
game a b 5201 600
LOADS=($!)
serve h 5202
bulk b h 5202 600 20M
LOADS+=($!)
STREAMS=("a b" "a h" "b h")
for s in "${STREAMS[@]}"; do watch $s; done

# MACHINE KIND SECONDS: each disturbance, where and how long. A case that fails is
# noted and the others still run, so that one run shows every kind.
CASES=("a outage 2" "a outage 8" "a loss:50 5" "a loss:10 10" "h outage 2" "h outage 2" "h loss:50 5")
FAILED=()
for c in "${CASES[@]}"; do
  read -r on kind secs <<<"$c"
  for n in a b; do wait_state $n '.session.status_text == "Verbunden"' 30; done
  back=$(wait_path a b direct 30) || exit 1
  for p in "${LOADS[@]}"; do kill -0 $p 2>/dev/null || die "a load ended: $(tail -n 3 "$WORK"/iperf-[gb]*)"; done
  log "$kind for $secs s on $on (mesh path direct again after ${back} s)"
  end=$(disturb_for $on $kind $secs) || exit 1
  for s in "${STREAMS[@]}"; do
    read -r from to <<<"$s"
    l=$(recovery $from $to $end)
    log "  $from -> $to: longest silence within 4 s of the end: $l s"
    at_most $l 2 || FAILED+=("$from -> $to silent for $l s after $kind ($secs s) on $on")
  done
done
[ ${#FAILED[@]} = 0 ] || die "$(printf '%s; ' "${FAILED[@]}")"

for s in "${STREAMS[@]}"; do unwatch $s; done
for n in a b h; do stop_driver $n; done
log "PASS"
