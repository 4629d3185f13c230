#!/usr/bin/env bash
# Time from join_network to "Verbunden" and iperf3 TCP throughput across the
# tunnel between a host and a member behind two NAT routers, four kinds per
# run: static (the member dials a port forwarded on the host's router, from a
# fixed table: the endpoint's own socket, no ICE), direct (found through the
# DHT, ICE through both NATs), relay (the same while UDP between the routers
# is dropped: through the TURN server) and rejoin (joined directly, the member
# leaves, UDP between the routers is dropped, and start_saved: the time from
# there to "Verbunden" through the relay). Each kind gets a fresh topology, so that
# no DHT node of an earlier run is around; the kinds of one run follow each
# other, so a ratio compares like with like on a busy machine. Ends with the
# median of each kind and the ratio of direct to static.
# Run as root. Usage: scripts/bench-nat.sh BUILD_DIR [RUNS]
BUILD=${1:?usage: $0 BUILD_DIR [RUNS]}
RUNS=${2:-3}
here=$(cd "$(dirname "$0")/.." && pwd)
if [ -z "${BENCH_KIND:-}" ]; then
  out=$(mktemp)
  trap 'rm -f "$out"' EXIT
  for run in $(seq 1 "$RUNS"); do
    for kind in static direct relay rejoin; do
      BENCH_KIND=$kind bash "$0" "$BUILD" | tee -a "$out"
      [ "${PIPESTATUS[0]}" = 0 ] || exit 1
    done
  done
  awk '{ for (i = 1; i <= NF; i++) { if ($i == "s") join[$1] = join[$1] " " $(i - 1)
                                     if ($i == "Mbit/s") rate[$1] = rate[$1] " " $(i - 1) } }
    function median(list,   n, v, i, j, t) {
      n = split(list, v, " ")
      for (i = 1; i <= n; i++) for (j = i + 1; j <= n; j++) if (v[j] + 0 < v[i] + 0) { t = v[i]; v[i] = v[j]; v[j] = t }
      return n % 2 ? v[(n + 1) / 2] : (v[n / 2] + v[n / 2 + 1]) / 2
    }
    END {
      for (k in rate) printf "median  %-7s join->Verbunden %5.2f s  iperf3 %4.0f Mbit/s\n", k, median(join[k]), median(rate[k])
      if (rate["static"] != "" && rate["direct"] != "")
        printf "direct / static: %.0f %%\n", 100 * median(rate["direct"]) / median(rate["static"])
    }' "$out"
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
declare -A KEY ID ENVS
for n in h m; do KEY[$n]=$(new_key); ID[$n]=$(key_id "${KEY[$n]}"); done
write_settings "$WORK/h" "Hanna" "${KEY[h]}"
write_settings "$WORK/m" "Moritz" "${KEY[m]}"
if [ "$BENCH_KIND" = static ]; then
  # The host's router forwards UDP 7000 to the host; nothing is looked up.
  ip netns exec cvr1$TAG nft -f - <<NFT || die "port forward on the host's router"
table ip cvfwd {
  chain pre { type nat hook prerouting priority dstnat; iifname "wan" udp dport 7000 dnat to 10.1.0.2:7000; }
}
NFT
  ENVS[h]="CORVANE_BIND=10.1.0.2:7000 ${NO_DISCOVERY[*]}"
  ENVS[m]="CORVANE_BIND=10.2.0.2:7000 CORVANE_PEERS=${ID[h]}@$R1_WAN:7000 ${NO_DISCOVERY[*]}"
else
  for n in h m; do ENVS[$n]="${NAT_ENV[*]}"; done
fi
for n in h m; do SPDLOG_LEVEL=warn start_driver $n ${ENVS[$n]} --; done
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
if [ "$BENCH_KIND" = rejoin ]; then
  ok m leave >/dev/null
  wait_state m '.session == null' 5
  block_udp
  # The member's router forgets the old flows; the host's, whose machine stays
  # online, keeps its state (forgotten, the host's DHT node could not hear the
  # member until it next renews its listen, some 20 s).
  flush_conntrack 2
  t0=$EPOCHREALTIME
  ok m start_saved "$(jq -cn --arg h "${ID[h]}" '{hostId:$h}')" >/dev/null
  wait_state m '.session.status_text == "Verbunden"' 60
  t1=$EPOCHREALTIME
fi
path=$(host_path m)
rtt=$(nsx m ping -n -q -c 5 -i 0.2 10.77.0.1 | awk -F/ '/rtt/ { print $5 }')
bps=$(nsx m iperf3 -c 10.77.0.1 -t 5 -J 2>/dev/null | jq -r '.end.sum_received.bits_per_second // 0')
awk -v l="$BENCH_KIND" -v a="$t0" -v b="$t1" -v p="$path" -v r="$bps" -v t="$rtt" 'BEGIN {
  printf "%-7s path=%-6s join->Verbunden %5.2f s  ping %s ms  iperf3 %4.0f Mbit/s\n", l, p, b - a, t, r / 1e6 }'
for n in m h; do stop_driver $n; done
