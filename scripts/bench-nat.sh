#!/usr/bin/env bash
# Time from join_network to "Verbunden" and iperf3 TCP throughput across the
# tunnel between a host and a member behind two NAT routers: direct, and
# through the TURN server while UDP between the routers is dropped. Each kind
# gets a fresh topology, so that no DHT node of an earlier run is around.
# Run as root. Usage: scripts/bench-nat.sh BUILD_DIR [RUNS]
BUILD=${1:?usage: $0 BUILD_DIR [RUNS]}
RUNS=${2:-3}
here=$(cd "$(dirname "$0")/.." && pwd)
if [ -z "${BENCH_KIND:-}" ]; then
  for kind in direct relay; do
    for run in $(seq 1 "$RUNS"); do BENCH_KIND=$kind bash "$0" "$BUILD" || exit 1; done
  done
  exit 0
fi

set -- "$BUILD/bin/corvane-driver"
source "$here/tests/net/lib.sh"
source "$here/tests/p2p/net/nat_lib.sh"
need_root
command -v iperf3 >/dev/null || { echo "iperf3 missing"; exit 1; }

make_nat_topology
start_servers
[ "$BENCH_KIND" = relay ] && block_udp
declare -A KEY ID
for n in h m; do KEY[$n]=$(new_key); ID[$n]=$(key_id "${KEY[$n]}"); done
write_settings "$WORK/h" "Hanna" "${KEY[h]}"
write_settings "$WORK/m" "Moritz" "${KEY[m]}"
for n in h m; do SPDLOG_LEVEL=warn start_driver $n "${NAT_ENV[@]}" --; done
ok h create_network '{"name":"Bench"}' >/dev/null
wait_state h '.session.status == "online"' 20
CODE=$(state h | jq -r .session.code)
# The drivers' input ends stay out of the daemon, or their end of input never comes.
(for fd in "${DRV_FD[@]}"; do eval "exec $fd>&-"; done
 exec ip netns exec ${NS_OF[h]} iperf3 -s -D -B 10.77.0.1 >/dev/null 2>&1)

t0=$EPOCHREALTIME
ok m join_network "$(jq -cn --arg c "$CODE" '{code:$c}')" >/dev/null
wait_state m '.session.status_text == "Verbunden"' 60
t1=$EPOCHREALTIME
path=$(host_path m)
rtt=$(nsx m ping -n -q -c 5 -i 0.2 10.77.0.1 | awk -F/ '/rtt/ { print $5 }')
bps=$(nsx m iperf3 -c 10.77.0.1 -t 5 -J 2>/dev/null | jq -r '.end.sum_received.bits_per_second // 0')
awk -v l="$BENCH_KIND" -v a="$t0" -v b="$t1" -v p="$path" -v r="$bps" -v t="$rtt" 'BEGIN {
  printf "%-7s path=%-6s join->Verbunden %5.2f s  ping %s ms  iperf3 %4.0f Mbit/s\n", l, p, b - a, t, r / 1e6 }'
for n in m h; do stop_driver $n; done
