#!/usr/bin/env bash
# Two machines on one bridge, no bootstrap node anywhere: they find each other
# through the DHT's LAN peer discovery and connect.
# Usage: lan_discovery.sh PATH/TO/corvane-driver
source "$(dirname "$0")/../../net/lib.sh"
need_root

make_switch
add_machine h 192.0.2.1
add_machine m 192.0.2.2
for n in h m; do nsx $n ip route add 224.0.0.0/4 dev eth0; done
declare -A KEY ID
for n in h m; do KEY[$n]=$(new_key); ID[$n]=$(key_id "${KEY[$n]}"); done
write_settings "$WORK/h" "Hanna" "${KEY[h]}"
write_settings "$WORK/m" "Moritz" "${KEY[m]}"
for n in h m; do start_driver $n "${NO_DISCOVERY[@]}" --; done

ok h create_network '{"name":"LAN"}' >/dev/null
wait_state h '.session.status == "online"' 20
CODE=$(state h | jq -r .session.code)
ok m join_network "$(jq -cn --arg c "$CODE" '{code:$c}')" >/dev/null
wait_state m '.session.status_text == "Verbunden"' 30
wait_state m '[.session.peers[] | select(.is_host) | .path] == ["direct"]' 10
nsx m ping -n -q -c 3 -i 0.2 -W 2 10.77.0.1 >/dev/null || die "ping across the tunnel"
for n in m h; do stop_driver $n; done
log "PASS"
