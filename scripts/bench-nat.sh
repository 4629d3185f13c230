#!/usr/bin/env bash
# Time from join_network to "Verbunden" and iperf3 TCP throughput across the
# tunnel, through two NAT routers: direct, and through the TURN server while UDP
# between the routers is dropped. Run as root.
# Usage: scripts/bench-nat.sh BUILD_DIR
BUILD=${1:?usage: $0 BUILD_DIR}
here=$(cd "$(dirname "$0")/.." && pwd)
set -- "$BUILD/bin/corvane-driver"
source "$here/tests/net/lib.sh"
source "$here/tests/p2p/net/nat_lib.sh"
need_root
command -v iperf3 >/dev/null || { echo "iperf3 missing"; exit 1; }

make_nat_topology
start_servers
declare -A KEY ID
for n in h m; do KEY[$n]=$(new_key); ID[$n]=$(key_id "${KEY[$n]}"); done
write_settings "$WORK/h" "Hanna" "${KEY[h]}"
write_settings "$WORK/m" "Moritz" "${KEY[m]}"
for n in h m; do SPDLOG_LEVEL=warn start_driver $n "${NAT_ENV[@]}" --; done
ok h create_network '{"name":"Bench"}' >/dev/null
wait_state h '.session.status == "online"' 20
CODE=$(state h | jq -r .session.code)
nsx h iperf3 -s -D -B 10.77.0.1 >/dev/null 2>&1 || true

measure() {  # LABEL START_CMD START_ARGS
  local t0 t1
  t0=$EPOCHREALTIME
  ok m "$2" "$3" >/dev/null
  wait_state m '.session.status_text == "Verbunden"' 60
  t1=$EPOCHREALTIME
  local path; path=$(host_path m)
  sleep 1
  local bps; bps=$(nsx m iperf3 -c 10.77.0.1 -t 5 -J 2>/dev/null | jq -r '.end.sum_received.bits_per_second // 0')
  awk -v l="$1" -v a="$t0" -v b="$t1" -v p="$path" -v r="$bps" \
    'BEGIN { printf "%-8s path=%-6s join->Verbunden %.2f s   iperf3 %.0f Mbit/s\n", l, p, b - a, r / 1e6 }'
}
measure direct join_network "$(jq -cn --arg c "$CODE" '{code:$c}')"
ok m leave >/dev/null
wait_state m '.session == null' 5
block_udp
flush_conntrack
measure relay start_saved "$(jq -cn --arg h "${ID[h]}" '{hostId:$h}')"
for n in m h; do stop_driver $n; done
