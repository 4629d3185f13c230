#!/usr/bin/env bash
# A host and two members in three namespaces on one bridge, over real QUIC and
# real adapters: joining, pings between every pair, the members' mesh path, a
# subnet broadcast, the snapshot's layout, leave, start_saved and purge.
# Usage: three_machines.sh PATH/TO/corvane-driver
source "$(dirname "$0")/lib.sh"
need_root
command -v socat >/dev/null || { echo "SKIP: socat missing"; exit $SKIP; }

make_switch
add_machine h 192.0.2.1
add_machine a 192.0.2.2
add_machine b 192.0.2.3

declare -A KEY ID
for n in h a b; do KEY[$n]=$(new_key); ID[$n]=$(key_id "${KEY[$n]}"); done
PEERS="${ID[h]}@192.0.2.1:7000,${ID[a]}@192.0.2.2:7000,${ID[b]}@192.0.2.3:7000"
write_settings "$WORK/h" "Hanna" "${KEY[h]}"
write_settings "$WORK/a" "Anton" "${KEY[a]}"
write_settings "$WORK/b" "Berta" "${KEY[b]}"
declare -A ADDR=([h]=192.0.2.1 [a]=192.0.2.2 [b]=192.0.2.3)
for n in h a b; do
  start_driver $n CORVANE_BIND=${ADDR[$n]}:7000 CORVANE_PEERS=$PEERS --
done

log "host creates the network"
[ "$(ok h create_network '{"name":"LAN-Party"}')" = null ] || die "create_network reply"
wait_state h '.session.status == "online"'
CODE=$(state h | jq -r .session.code)
[ "$CODE" = "$(invite_code_of "${ID[h]}")" ] || die "host code $CODE"

log "members join with the code"
ok a join_network "$(jq -cn --arg c "  ${CODE,,}"$'\n' '{code:$c}')" >/dev/null
ok b join_network "$(jq -cn --arg c "$CODE" '{code:$c}')" >/dev/null
for n in a b; do
  wait_state $n '.session.status == "online" and .session.status_text == "Verbunden"' 30
done
for n in h a b; do has_adapter $n; done
IP_A=$(state a | jq -r .session.my_ip)
IP_B=$(state b | jq -r .session.my_ip)
log "addresses: a=$IP_A b=$IP_B"
[ "$(state a | jq -r .session.network_name)" = LAN-Party ] || die "member network name"
jq -e --arg ip "$IP_A" --arg h "${ID[h]}" '.networks[0] | .role == "member" and .host_id == $h and
  .name == "LAN-Party" and .my_ip == $ip and .last_used > 0' "$WORK/a/corvane.json" >/dev/null ||
  die "member's saved network: $(cat "$WORK/a/corvane.json")"
[ "$(stat -c %a "$WORK/a/corvane.json")" = 600 ] || die "settings file not owner-only"

log "members meet over their mesh connection"
wait_state a "[.session.peers[] | select(.id == \"${ID[b]}\") | .path] == [\"direct\"]" 30
wait_state b "[.session.peers[] | select(.id == \"${ID[a]}\") | .path] == [\"direct\"]" 30
wait_state h '[.session.peers[] | select(.online)] | length == 2' 10

log "snapshot layout"
S=$(state a)
[ "$(echo "$S" | jq -c 'keys_unsorted')" = '["version","lang","theme","name","data_dir","recent","session"]' ] ||
  die "top keys: $(echo "$S" | jq -c keys_unsorted)"
[ "$(echo "$S" | jq -c '.session | keys_unsorted')" = \
  '["role","host_id","code","status","status_text","network_name","my_ip","peers"]' ] || die "session keys"
[ "$(echo "$S" | jq -c '.session.peers[0] | keys_unsorted')" = \
  '["id","name","ip","online","is_host","rtt_ms","path","quality"]' ] || die "peer keys"
[ "$(echo "$S" | jq -c '.recent[0] | keys_unsorted')" = \
  '["host_id","role","name","my_ip","code","member_count"]' ] || die "recent keys"
echo "$S" | jq -e --arg h "${ID[h]}" --arg c "$CODE" '
  .version == "0.3.3" and .lang == null and .theme == null and .name == "Anton" and
  .session.role == "member" and .session.host_id == $h and .session.code == $c and
  .session.peers[0].is_host and .session.peers[0].id == $h and .session.peers[0].name == "Hanna" and
  .recent[0].host_id == $h and .recent[0].role == "member" and .recent[0].code == $c' >/dev/null ||
  die "snapshot content: $S"
state h | jq -e '.session.role == "host" and .session.my_ip == "10.77.0.1" and
  ([.session.peers[].path] | all(. != "via-host")) and .recent[0].member_count == 2' >/dev/null ||
  die "host snapshot: $(state h)"

log "ping between every pair"
declare -A VIP=([h]=10.77.0.1 [a]=$IP_A [b]=$IP_B)
for from in h a b; do
  for to in h a b; do
    [ $from = $to ] && continue
    nsx $from ping -n -q -c 3 -i 0.2 -W 2 ${VIP[$to]} >/dev/null || die "ping $from -> ${VIP[$to]}"
  done
done

log "broadcast from a reaches h and b"
for n in h b; do
  nsx $n timeout 4 socat -u UDP4-RECV:9777,reuseaddr OPEN:"$WORK/bc.$n",creat,trunc &
  eval "BC_$n=\$!"
done
sleep 0.5
for i in 1 2 3; do
  echo "hallo-$TAG" | nsx a socat -u - UDP4-DATAGRAM:10.77.0.255:9777,broadcast
  sleep 0.2
done
wait $BC_h $BC_b
for n in h b; do grep -q "hallo-$TAG" "$WORK/bc.$n" || die "broadcast did not reach $n"; done

log "b leaves"
[ "$(ok b leave)" = null ] || die "leave reply"
wait_state b '.session == null' 5
no_adapter b
wait_state h "[.session.peers[] | select(.id == \"${ID[b]}\") | .online] == [false]" 20
state h | jq -e "[.session.peers[] | select(.id == \"${ID[b]}\")][0] |
  .path == \"none\" and .quality == \"offline\" and .rtt_ms == null" >/dev/null || die "offline row"

log "b starts the saved network again and gets its old address"
ok b start_saved "$(jq -cn --arg h "${ID[h]}" '{hostId:$h}')" >/dev/null
wait_state b '.session.status_text == "Verbunden"' 30
[ "$(state b | jq -r .session.my_ip)" = "$IP_B" ] || die "b got $(state b | jq -r .session.my_ip), had $IP_B"
nsx b ping -n -q -c 2 -i 0.2 -W 2 10.77.0.1 >/dev/null || die "ping after restart"

log "purge on b leaves nothing behind"
[ "$(ok b purge)" = null ] || die "purge reply"
no_adapter b
leftover=$(ls -A "$WORK/b" | grep -v -x -e corvane.json -e corvane.json.tmp -e webview)
[ -z "$leftover" ] || die "purge left: $leftover"

log "host starts again while running: the saved entry, its name and its members come back"
ok h create_network '{"name":"Anders"}' >/dev/null
wait_state h '.session.status == "online"' 20
state h | jq -e --arg a "${ID[a]}" --arg b "${ID[b]}" '.session.network_name == "LAN-Party" and
  ([.session.peers[].id] | sort) == ([$a, $b] | sort) and (.recent | length) == 1' >/dev/null ||
  die "host restart: $(state h)"
wait_state h "[.session.peers[] | select(.id == \"${ID[a]}\") | .online] == [true]" 30
wait_state a '.session.status_text == "Verbunden"' 30
nsx a ping -n -q -c 2 -i 0.2 -W 2 10.77.0.1 >/dev/null || die "ping after host restart"

log "closing: every driver exits 0 and takes its adapter away"
for n in a h b; do stop_driver $n; done
no_adapter a
no_adapter h
log "PASS"
