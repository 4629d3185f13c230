#!/usr/bin/env bash
# Two members that cannot reach each other (the bridge drops their UDP to each
# other): they still reach "Verbunden", show each other "via-host", and ping
# each other through the host's relay.
# Usage: relay_via_host.sh PATH/TO/corvane-driver
source "$(dirname "$0")/lib.sh"
need_root
command -v nft >/dev/null || { echo "SKIP: nft missing"; exit $SKIP; }

make_switch
add_machine h 192.0.2.1
add_machine a 192.0.2.2
add_machine b 192.0.2.3
ip netns exec $SWITCH nft -f - <<'NFT' || die "bridge filter"
table bridge corvane_test {
  chain forward {
    type filter hook forward priority 0;
    ip saddr 192.0.2.2 ip daddr 192.0.2.3 drop
    ip saddr 192.0.2.3 ip daddr 192.0.2.2 drop
  }
}
NFT

declare -A KEY ID ADDR=([h]=192.0.2.1 [a]=192.0.2.2 [b]=192.0.2.3)
for n in h a b; do KEY[$n]=$(new_key); ID[$n]=$(key_id "${KEY[$n]}"); done
PEERS="${ID[h]}@192.0.2.1:7000,${ID[a]}@192.0.2.2:7000,${ID[b]}@192.0.2.3:7000"
for n in h a b; do
  write_settings "$WORK/$n" "$n" "${KEY[$n]}"
  start_driver $n CORVANE_BIND=${ADDR[$n]}:7000 CORVANE_PEERS=$PEERS --
done

ok h create_network '{"name":"Umweg"}' >/dev/null
wait_state h '.session.status == "online"'
CODE=$(state h | jq -r .session.code)
for n in a b; do ok $n join_network "$(jq -cn --arg c "$CODE" '{code:$c}')" >/dev/null; done
for n in a b; do wait_state $n '.session.status_text == "Verbunden"' 30; done

log "the members see each other via the host"
wait_state a "[.session.peers[] | select(.id == \"${ID[b]}\") | .path] == [\"via-host\"]" 20
wait_state b "[.session.peers[] | select(.id == \"${ID[a]}\") | .online] == [true]" 20
state b | jq -e "[.session.peers[] | select(.id == \"${ID[a]}\")][0].path == \"via-host\"" \
  >/dev/null || die "b's row for a: $(state b)"
IP_B=$(state b | jq -r .session.my_ip)

log "ping from member to member through the host"
nsx a ping -n -q -c 5 -i 0.2 -W 2 "$IP_B" >/dev/null || die "ping a -> b via the host"
wait_state a "[.session.peers[] | select(.id == \"${ID[b]}\") | .rtt_ms | type] == [\"number\"]" 20

for n in a b h; do stop_driver $n; done
log "PASS"
