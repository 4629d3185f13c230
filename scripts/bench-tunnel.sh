#!/usr/bin/env bash
# Tunnel speed between two members: a host and two members in three network
# namespaces on one bridge (192.0.2.0/24 inside the namespaces only). Measures
# iperf3 TCP throughput and ping round-trip time from member a to member b
#   - on the bare bridge between their namespaces (MTU 1500 and 1280),
#   - across Corvane's tunnel (10.77.0.0/24, the members' mesh connection),
#   - across Corvane's tunnel relayed by the host (the bridge drops a <-> b),
#   - across wireguard-go between the same two namespaces (when installed),
# and prints one table. Must run as root; no traffic leaves the namespaces.
#
# Usage: scripts/bench-tunnel.sh [-t SECS] PATH/TO/corvane-driver
# Env: PING_COUNT (200) PING_INTERVAL (0.005)
set -u -o pipefail
DUR=5
if [ "${1:-}" = -t ]; then DUR=$2; shift 2; fi
source "$(dirname "$0")/../tests/net/lib.sh"
need_root
for tool in iperf3 ping; do command -v $tool >/dev/null || { echo "$tool missing" >&2; exit 2; }; done
PING_COUNT=${PING_COUNT:-200}
PING_INTERVAL=${PING_INTERVAL:-0.005}
declare -A RES

make_switch
add_machine h 192.0.2.1
add_machine a 192.0.2.2
add_machine b 192.0.2.3

# measure NAME TARGET: ping a -> TARGET, then iperf3 TCP a -> b's server at TARGET.
measure() {
  local name=$1 target=$2 out srv
  nsx a ping -n -q -c 20 -i 0.01 -W 1 "$target" >/dev/null 2>&1 || { RES[$name]="no ping"; return 1; }
  out=$(nsx a ping -n -q -c "$PING_COUNT" -i "$PING_INTERVAL" -W 1 "$target" 2>&1)
  local rtt loss
  rtt=$(echo "$out" | awk -F'[=/ ]+' '/^rtt/{print $7}')
  loss=$(echo "$out" | grep -o '[0-9.]*% packet loss' | cut -d% -f1)
  nsx b iperf3 -s -1 -p 5201 >/dev/null 2>&1 &
  srv=$!
  sleep 0.5
  nsx a timeout $((DUR + 20)) iperf3 -c "$target" -p 5201 -t "$DUR" -J >"$WORK/$name.json" 2>/dev/null
  wait $srv 2>/dev/null
  local mbit retr
  mbit=$(jq -r '.end.sum_received.bits_per_second / 1e6 | floor' "$WORK/$name.json" 2>/dev/null)
  retr=$(jq -r '.end.sum_sent.retransmits' "$WORK/$name.json" 2>/dev/null)
  RES[$name]=$(printf '%-14s %10s Mbit/s  retr %-6s  rtt %8s ms  loss %s%%' "$name" "${mbit:-?}" \
    "${retr:-?}" "${rtt:-?}" "${loss:-?}")
  log "${RES[$name]}"
}

log "bare bridge"
measure veth1500 192.0.2.3
for n in a b; do nsx $n ip link set eth0 mtu 1280; done
ip -n $SWITCH link set dev porta mtu 1280; ip -n $SWITCH link set dev portb mtu 1280
measure veth1280 192.0.2.3
for n in a b; do nsx $n ip link set eth0 mtu 1500; done
ip -n $SWITCH link set dev porta mtu 1500; ip -n $SWITCH link set dev portb mtu 1500

log "corvane"
declare -A KEY ID ADDR=([h]=192.0.2.1 [a]=192.0.2.2 [b]=192.0.2.3)
for n in h a b; do KEY[$n]=$(new_key); ID[$n]=$(key_id "${KEY[$n]}"); done
PEERS="${ID[h]}@192.0.2.1:7000,${ID[a]}@192.0.2.2:7000,${ID[b]}@192.0.2.3:7000"
for n in h a b; do write_settings "$WORK/$n" "$n" "${KEY[$n]}"; done
# corvane_round NAME PATH: host and members up, a -> b measured once b shows as PATH on a.
corvane_round() {
  local n
  for n in h a b; do
    SPDLOG_LEVEL=warn start_driver $n CORVANE_BIND=${ADDR[$n]}:7000 CORVANE_PEERS=$PEERS --
  done
  ok h create_network '{"name":"Bench"}' >/dev/null
  wait_state h '.session.status == "online"'
  CODE=$(state h | jq -r .session.code)
  for n in a b; do ok $n join_network "$(jq -cn --arg c "$CODE" '{code:$c}')" >/dev/null; done
  for n in a b; do wait_state $n '.session.status_text == "Verbunden"' 30; done
  wait_state a "[.session.peers[] | select(.id == \"${ID[b]}\") | .path] == [\"$2\"]" 30
  measure "$1" "$(state b | jq -r .session.my_ip)"
  for n in h a b; do stop_driver $n; done
}
corvane_round corvane direct

log "corvane through the host (the bridge drops UDP between a and b)"
ip netns exec $SWITCH nft -f - <<'NFT'
table bridge bench {
  chain forward {
    type filter hook forward priority 0;
    ip saddr 192.0.2.2 ip daddr 192.0.2.3 drop
    ip saddr 192.0.2.3 ip daddr 192.0.2.2 drop
  }
}
NFT
corvane_round corvane-relay via-host
ip netns exec $SWITCH nft delete table bridge bench

if command -v wireguard-go >/dev/null && command -v wg >/dev/null; then
  log "wireguard-go"
  ( umask 077; wg genkey >"$WORK/wa"; wg genkey >"$WORK/wb" )
  wg pubkey <"$WORK/wa" >"$WORK/pa"; wg pubkey <"$WORK/wb" >"$WORK/pb"
  export WG_I_PREFER_BUGGY_USERSPACE_TO_POLISHED_KMOD=1 LOG_LEVEL=error
  nsx a wireguard-go -f wga$TAG >"$WORK/wga.log" 2>&1 &
  WGA=$!
  nsx b wireguard-go -f wgb$TAG >"$WORK/wgb.log" 2>&1 &
  WGB=$!
  for i in $(seq 1 50); do [ -S /var/run/wireguard/wga$TAG.sock ] && [ -S /var/run/wireguard/wgb$TAG.sock ] && break; sleep 0.1; done
  sleep 0.5
  nsx a wg set wga$TAG private-key "$WORK/wa" listen-port 51820 peer "$(cat "$WORK/pb")" \
    endpoint 192.0.2.3:51820 allowed-ips 10.99.0.2/32
  nsx b wg set wgb$TAG private-key "$WORK/wb" listen-port 51820 peer "$(cat "$WORK/pa")" \
    endpoint 192.0.2.2:51820 allowed-ips 10.99.0.1/32
  nsx a ip addr add 10.99.0.1/24 dev wga$TAG; nsx a ip link set wga$TAG mtu 1280 up
  nsx b ip addr add 10.99.0.2/24 dev wgb$TAG; nsx b ip link set wgb$TAG mtu 1280 up
  measure wireguard-go 10.99.0.2
  kill $WGA $WGB 2>/dev/null
  wait $WGA $WGB 2>/dev/null
else
  RES[wireguard-go]="wireguard-go: not installed"
fi

echo "member a -> member b, iperf3 TCP ${DUR}s, ping ${PING_COUNT}x${PING_INTERVAL}s, $(nproc) cores"
for n in veth1500 veth1280 corvane corvane-relay wireguard-go; do echo "${RES[$n]:-$n: no result}"; done
