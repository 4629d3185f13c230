#!/usr/bin/env bash
# Host and member behind two NAT routers on a direct ICE path, with a ping
# running through the tunnel: all of the member's UDP is dropped for a while
# (2 s, within which the connection lives on and must carry again within 2 s;
# then 8 s, after which the member has lost the host and finds it again through
# the DHT and ICE, for now within 30 s). Prints how long after each outage the
# first reply came.
# Usage: ice_outage.sh PATH/TO/corvane-driver
source "$(dirname "$0")/../../net/lib.sh"
source "$(dirname "$0")/nat_lib.sh"
need_root

make_nat_topology
start_servers
declare -A KEY ID
for n in h m; do KEY[$n]=$(new_key); ID[$n]=$(key_id "${KEY[$n]}"); done
write_settings "$WORK/h" "Hanna" "${KEY[h]}"
write_settings "$WORK/m" "Moritz" "${KEY[m]}"
for n in h m; do start_driver $n "${NAT_ENV[@]}" --; done

ok h create_network '{"name":"Zwei-NAT"}' >/dev/null
wait_state h '.session.status == "online"' 20
CODE=$(state h | jq -r .session.code)
ok m join_network "$(jq -cn --arg c "$CODE" '{code:$c}')" >/dev/null
wait_state m '.session.status_text == "Verbunden"' 30
wait_state m '[.session.peers[] | select(.is_host) | .path] == ["direct"]' 20
nsx m nft -f - <<NFT || die "nft on the member"
table inet cvcut {
  chain cutout { type filter hook output priority 0; }
  chain cutin { type filter hook input priority 0; }
}
NFT

# outage SECONDS LIMIT: drops the member's UDP for SECONDS under a 10/s ping and
# requires a reply within LIMIT seconds of the end.
outage() {
  local secs=$1 limit=$2 end first
  (exec ip netns exec ${NS_OF[m]} ping -n -D -i 0.1 -W 1 10.77.0.1 >"$WORK/ping.$secs.txt" 2>&1) &
  local ping=$!
  sleep 1
  nsx m nft add rule inet cvcut cutout meta l4proto udp drop
  nsx m nft add rule inet cvcut cutin meta l4proto udp drop
  sleep "$secs"
  nsx m nft flush chain inet cvcut cutout
  nsx m nft flush chain inet cvcut cutin
  end=$EPOCHREALTIME
  local i
  for i in $(seq 1 $((limit * 10 + 100))); do
    first=$(awk -v e="$end" -F'[][]' '/bytes from/ && $2 + 0 > e { print $2 - e; exit }' "$WORK/ping.$secs.txt")
    [ -n "$first" ] && break
    sleep 0.1
  done
  kill -INT $ping 2>/dev/null; wait $ping 2>/dev/null
  [ -n "$first" ] || die "no reply within $((limit + 10)) s of the end of a $secs s outage"
  log "outage of $secs s: the first reply $(printf %.2f "$first") s after its end"
  awk -v f="$first" -v l="$limit" 'BEGIN { exit !(f <= l) }' || die "reply $first s after a $secs s outage"
}

outage 2 2
wait_state m '.session.status_text == "Verbunden"' 5
outage 8 30
wait_state m '.session.status_text == "Verbunden"' 20

log "closing"
for n in m h; do stop_driver $n; done
log "PASS"
