#!/usr/bin/env bash
# Underlay disturbances on ICE paths: host and member behind two NAT routers, found
# through the DHT, a game-like stream member -> host. The member's underlay loses
# everything for 2 s and for 8 s, then half its packets for 5 s, first on the TURN
# relay (UDP between the routers dropped from the start), then on the direct path
# through both NATs once the drop is lifted. After each, replies through the tunnel
# arrive again within 2 s of its end.
# Usage: ice_disturbances.sh PATH/TO/corvane-driver
source "$(dirname "$0")/lib.sh"
source "$(dirname "$0")/../p2p/net/nat_lib.sh"
source "$(dirname "$0")/disturb.sh"
source "$(dirname "$0")/load.sh"
source "$(dirname "$0")/lan.sh"
need_root
need_tools iperf3

make_nat_topology
start_servers
block_udp
for n in h m; do
  KEY[$n]=$(new_key)
  ID[$n]=$(key_id "${KEY[$n]}")
  write_settings "$WORK/$n" "$n" "${KEY[$n]}"
  start_driver $n "${NAT_ENV[@]}" --
done
ok h create_network '{"name":"Hinter NAT"}' >/dev/null
wait_state h '.session.status == "online"' 20
ok m join_network "$(jq -cn --arg c "$(state h | jq -r .session.code)" '{code:$c}')" >/dev/null
wait_state m '.session.status_text == "Verbunden"' 30
VIP=([h]=10.77.0.1 [m]=$(state m | jq -r .session.my_ip))

serve h 5201
game m h 5201 600
GAME=$!
watch m h

FAILED=()
for path in relay direct; do
  [ $path = direct ] && unblock_udp
  log "path $path"
  for c in "outage 2" "outage 8" "loss:50 5"; do
    read -r kind secs <<<"$c"
    wait_state m '.session.status_text == "Verbunden"' 30
    wait_path m h $path 30 >/dev/null || exit 1
    kill -0 $GAME 2>/dev/null || die "the stream m -> h ended: $(tail -n 5 "$WORK/iperf-game.m.h")"
    end=$(disturb_for m $kind $secs) || exit 1
    s=$(recovery m h $end)
    log "  $kind for $secs s: longest silence within 4 s of the end: $s s"
    at_most $s 2 || FAILED+=("$path: silent for $s s after $kind ($secs s)")
  done
done
[ ${#FAILED[@]} = 0 ] || die "$(printf '%s; ' "${FAILED[@]}")"

unwatch m h
for n in m h; do stop_driver $n; done
log "PASS"
