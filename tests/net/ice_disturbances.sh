#!/usr/bin/env bash
# Underlay disturbances on ICE paths: host and member behind two NAT routers, found
# through the DHT, a game-like stream member -> host. The member's underlay loses
# everything for 2 s, half its packets for 5 s, then everything for 8 s and for 30 s,
# first on the direct path through both NATs, then, after leaving and starting the
# network again with UDP between the routers dropped, on the TURN relay. After each,
# replies through the tunnel arrive again within 2 s of its end. The long outages
# outlast the dead time: the connection ends and a new one runs over the same ICE
# session; their bound is looser (3 s), so that a loaded machine's delays do not fail
# it, while a dial that waits for the DHT (4 s and more) still does.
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
for n in h m; do
  KEY[$n]=$(new_key)
  ID[$n]=$(key_id "${KEY[$n]}")
  write_settings "$WORK/$n" "$n" "${KEY[$n]}"
  start_driver $n "${NAT_ENV[@]}" --
done
ok h create_network '{"name":"Hinter NAT"}' >/dev/null
wait_state h '.session.status == "online"' 20
ok m join_network "$(jq -cn --arg c "$(state h | jq -r .session.code)" '{code:$c}')" >/dev/null
VIP[h]=10.77.0.1
serve h 5201

# on_path PATH T0: within 30 s of EPOCHREALTIME value T0 the member is "Verbunden" with
# its row for the host on PATH; prints when, in seconds after T0.
on_path() {
  local r
  until r=$(state m) || exit 1
    echo "$r" | jq -e --arg p $1 '.session.status_text == "Verbunden" and
      ([.session.peers[] | select(.is_host) | .path] == [$p])' >/dev/null; do
    past $2 30 && return 1
    sleep 0.1
  done
  since $2
}

FAILED=()
for path in direct relay; do
  if [ $path = relay ]; then
    ok m leave >/dev/null
    wait_state m '.session == null' 5
    block_udp
    flush_conntrack
    ok m start_saved "$(jq -cn --arg h "${ID[h]}" '{hostId:$h}')" >/dev/null
  fi
  on_path $path $EPOCHREALTIME >/dev/null || die "the member never reached the $path path"
  VIP[m]=$(state m | jq -r .session.my_ip)
  game m h 5201 600
  GAME=$!
  watch m h
  log "path $path"
  # KIND SECONDS BOUND: each disturbance, and the longest silence allowed after it.
  for c in "outage 2 2" "loss:50 5 2" "outage 8 3" "outage 30 3"; do
    read -r kind secs bound <<<"$c"
    kill -0 $GAME 2>/dev/null || die "the stream m -> h ended: $(tail -n 5 "$WORK/iperf-game.m.h")"
    end=$(disturb_for m $kind $secs) || exit 1
    s=$(recovery m h $end)
    log "  $kind for $secs s: longest silence within 4 s of the end: $s s"
    at_most $s $bound || FAILED+=("$path: silent for $s s after $kind ($secs s)")
    if ! back=$(on_path $path $end); then
      FAILED+=("$path: not back within 30 s of $kind ($secs s)")
      break
    fi
    at_most $s $bound || log "  on the $path path again $back s after the end"
  done
  unwatch m h
  kill $GAME 2>/dev/null
done
[ ${#FAILED[@]} = 0 ] || die "$(printf '%s; ' "${FAILED[@]}")"

for n in m h; do stop_driver $n; done
log "PASS"
