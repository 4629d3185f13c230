#!/usr/bin/env bash
# A member that writes packets with forged source addresses into its own adapter (a raw socket):
# the host, a member reached over the mesh and a member reached through the host's relay never
# see them in their adapters, while the member's own packets, sent after them, still arrive.
# Usage: forged_sources.sh PATH/TO/corvane-driver
source "$(dirname "$0")/lib.sh"
need_root
for tool in nft socat ss; do
  command -v $tool >/dev/null || { echo "SKIP: $tool missing"; exit $SKIP; }
done
RAW_SEND=$(dirname "$DRIVER")/corvane-raw-send
[ -x "$RAW_SEND" ] || die "no corvane-raw-send next to the driver"

make_switch
add_machine h 192.0.2.1
add_machine a 192.0.2.2
add_machine b 192.0.2.3
add_machine c 192.0.2.4
# a and b cannot reach each other: a's packets to b go through the host's relay.
ip netns exec $SWITCH nft -f - <<'NFT' || die "bridge filter"
table bridge corvane_test {
  chain forward {
    type filter hook forward priority 0;
    ip saddr 192.0.2.2 ip daddr 192.0.2.3 drop
    ip saddr 192.0.2.3 ip daddr 192.0.2.2 drop
  }
}
NFT

declare -A KEY ID ADDR=([h]=192.0.2.1 [a]=192.0.2.2 [b]=192.0.2.3 [c]=192.0.2.4)
PEERS=
for n in h a b c; do
  KEY[$n]=$(new_key)
  ID[$n]=$(key_id "${KEY[$n]}")
  PEERS+="${PEERS:+,}${ID[$n]}@${ADDR[$n]}:7000"
done
for n in h a b c; do
  write_settings "$WORK/$n" "$n" "${KEY[$n]}"
  start_driver $n CORVANE_BIND=${ADDR[$n]}:7000 CORVANE_PEERS=$PEERS --
done

ok h create_network '{"name":"Falschgeld"}' >/dev/null
wait_state h '.session.status == "online"'
CODE=$(state h | jq -r .session.code)
for n in a b c; do ok $n join_network "$(jq -cn --arg c "$CODE" '{code:$c}')" >/dev/null; done
for n in a b c; do wait_state $n '.session.status_text == "Verbunden"' 30; done
wait_state a "[.session.peers[] | select(.id == \"${ID[b]}\") | .path] == [\"via-host\"]" 30
wait_state a "[.session.peers[] | select(.id == \"${ID[c]}\") | .path] == [\"direct\"]" 30
declare -A VIP=([h]=10.77.0.1)
for n in a b c; do VIP[$n]=$(state $n | jq -r .session.my_ip); done
log "addresses: a=${VIP[a]} b=${VIP[b]} c=${VIP[c]}"

# One UDP listener per receiver; what its adapter delivers lands in $WORK/NAME.udp. It holds
# none of the drivers' input ends, or closing them would not end the drivers.
declare -A LISTENER
for n in h b c; do
  (
    for fd in "${DRV_FD[@]}"; do eval "exec $fd>&-"; done
    exec ip netns exec "${NS_OF[$n]}" socat -u UDP4-RECV:9999 "OPEN:$WORK/$n.udp,creat,append"
  ) &
  LISTENER[$n]=$!
done
for n in h b c; do
  for i in $(seq 1 50); do
    [ -n "$(nsx $n ss -Hlun 'sport = :9999')" ] && break
    sleep 0.1
  done
done
stop_listeners() {
  local n
  for n in "${!LISTENER[@]}"; do kill "${LISTENER[$n]}" 2>/dev/null; wait "${LISTENER[$n]}" 2>/dev/null; done
}

send_from_a() { nsx a "$RAW_SEND" "$1" "$2" 9999 "$3"$'\n' || die "raw send $1 -> $2"; }

log "a forges sources: to the host, to c over the mesh, to b through the relay, as broadcast"
# (A zero source is no forgery: the kernel fills in its own address.)
for src in ${VIP[b]} ${VIP[c]} 10.77.0.200 192.168.7.7; do
  send_from_a "$src" 10.77.0.1 "forged $src to h"
done
for src in 10.77.0.1 ${VIP[b]} ${VIP[c]} 10.77.0.200 192.168.7.7; do
  send_from_a "$src" "${VIP[c]}" "forged $src to c"
  send_from_a "$src" "${VIP[b]}" "forged $src to b"
  send_from_a "$src" 10.77.0.255 "forged $src broadcast"
done

log "a's own packets, sent after the forged ones, still arrive"
for n in h b c; do send_from_a "${VIP[a]}" "${VIP[$n]}" "own to $n"; done
send_from_a "${VIP[a]}" 10.77.0.255 "own broadcast"
for n in h b c; do
  for i in $(seq 1 100); do
    [ "$(grep -c '^own ' "$WORK/$n.udp" 2>/dev/null)" = 2 ] && break
    sleep 0.1
  done
  [ "$(grep -c '^own ' "$WORK/$n.udp" 2>/dev/null)" = 2 ] ||
    die "$n got $(cat "$WORK/$n.udp" 2>/dev/null | tr '\n' '|') instead of a's own two packets"
  grep -q forged "$WORK/$n.udp" && die "$n's adapter delivered: $(grep forged "$WORK/$n.udp" | tr '\n' '|')"
done
stop_listeners

for n in a b c h; do stop_driver $n; done
log "PASS"
