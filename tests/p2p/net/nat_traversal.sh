#!/usr/bin/env bash
# Host and member behind two NAT routers, found by id through the DHT: through
# the TURN server while UDP between the routers is dropped; back to direct once
# the drop is lifted, without a gap in a running ping; and, after leaving, a new
# connection directly through both NATs.
# Usage: nat_traversal.sh PATH/TO/corvane-driver
source "$(dirname "$0")/../../net/lib.sh"
source "$(dirname "$0")/nat_lib.sh"
need_root

make_nat_topology
start_servers
block_udp
declare -A KEY ID
for n in h m; do KEY[$n]=$(new_key); ID[$n]=$(key_id "${KEY[$n]}"); done
write_settings "$WORK/h" "Hanna" "${KEY[h]}"
write_settings "$WORK/m" "Moritz" "${KEY[m]}"
for n in h m; do start_driver $n "${NAT_ENV[@]}" --; done

log "host creates the network"
ok h create_network '{"name":"Zwei-NAT"}' >/dev/null
wait_state h '.session.status == "online"' 20
CODE=$(state h | jq -r .session.code)

log "UDP between the routers is dropped: the member joins through the TURN server"
ok m join_network "$(jq -cn --arg c "$CODE" '{code:$c}')" >/dev/null
wait_state m '.session.status_text == "Verbunden"' 30
wait_state m '[.session.peers[] | select(.is_host) | .path] == ["relay"]' 10
nsx m ping -n -q -c 3 -i 0.2 -W 2 10.77.0.1 >/dev/null || die "ping across the tunnel (relay)"

log "the drop is lifted: the path becomes direct within 30 s while a ping runs"
(exec ip netns exec ${NS_OF[m]} ping -n -D -i 0.1 -w 45 10.77.0.1 >"$WORK/ping.txt" 2>&1) &
PING=$!
sleep 1
unblock_udp
wait_state m '[.session.peers[] | select(.is_host) | .path] == ["direct"]' 30
log "direct now"
sleep 2
kill -INT $PING 2>/dev/null
wait $PING
gap=$(awk -F'[][]' '/bytes from/ { t = $2 + 0; if (last) { d = t - last; if (d > max) max = d }; last = t }
  END { printf "%.2f", max + 0 }' "$WORK/ping.txt")
log "largest gap between ping replies: $gap s"
awk -v g="$gap" 'BEGIN { exit !(g > 0 && g <= 2.0) }' || die "ping gap $gap s: $(tail -3 "$WORK/ping.txt")"

log "the member leaves and starts again: a new connection directly through both NATs"
ok m leave >/dev/null
wait_state m '.session == null' 5
flush_conntrack
ok m start_saved "$(jq -cn --arg h "${ID[h]}" '{hostId:$h}')" >/dev/null
wait_state m '.session.status_text == "Verbunden"' 40
wait_state m '[.session.peers[] | select(.is_host) | .path] == ["direct"]' 10
nsx m ping -n -q -c 3 -i 0.2 -W 2 10.77.0.1 >/dev/null || die "ping across the tunnel (direct)"

grep -q "peer 10\.77\.0\." "$WORK/turn.log" && die "a candidate on the virtual LAN's adapter reached the TURN server"

log "closing"
for n in m h; do stop_driver $n; done
log "PASS"
