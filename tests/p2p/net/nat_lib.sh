# The two-NAT topology for the scenarios: an "internet" namespace holding a DHT
# bootstrap node and a STUN/TURN server, two home routers doing masquerade, one
# machine behind each (h behind r1, m behind r2). Sourced after tests/net/lib.sh,
# whose EXIT trap ends every process in these namespaces and removes them.
#
#   m (10.2.0.2) -- r2 [100.64.2.2 | 10.2.0.1] -- inet -- r1 [100.64.1.2 | 10.1.0.1] -- h (10.1.0.2)
#   inet: 100.64.1.1 towards r1, 100.64.2.1 towards r2, servers on 100.64.0.10
SRV=100.64.0.10
R1_WAN=100.64.1.2
R2_WAN=100.64.2.2
TURN_USER=cv$TAG
TURN_PASS=pw$RANDOM$RANDOM

for tool in dhtnode turnserver nft conntrack; do
  command -v $tool >/dev/null || { echo "SKIP: $tool missing"; exit $SKIP; }
done

new_ns() { ip netns add "$1" || die "ip netns add $1"; NAMESPACES+=("$1"); ip -n "$1" link set lo up;
  ip netns exec "$1" sysctl -qw net.ipv6.conf.all.disable_ipv6=1 net.ipv6.conf.default.disable_ipv6=1; }

make_nat_topology() {
  need_root
  INET=cvinet$TAG
  new_ns $INET
  ip netns exec $INET sysctl -qw net.ipv4.ip_forward=1
  ip -n $INET addr add $SRV/32 dev lo
  # Rule 2: a silent default route (a neighbour that never answers), so sends to
  # unroutable host candidates succeed.
  ip -n $INET link add sink0 type veth peer name sink1 || die "veth sink"
  ip -n $INET link set sink0 up && ip -n $INET link set sink1 up
  ip -n $INET addr add 192.168.255.1/30 dev sink0
  ip -n $INET neigh add 192.168.255.2 lladdr 02:00:00:00:00:01 dev sink0 nud permanent
  ip -n $INET route add default via 192.168.255.2 dev sink0
  local i r mach lan wan inet_side
  for i in 1 2; do
    r=cvr$i$TAG; mach=$([ $i = 1 ] && echo h || echo m)
    new_ns $r
    ip netns exec $r sysctl -qw net.ipv4.ip_forward=1
    inet_side=100.64.$i.1; wan=100.64.$i.2
    ip link add wan netns $r type veth peer name to_r$i netns $INET || die "veth wan $i"
    ip -n $INET addr add $inet_side/24 dev to_r$i && ip -n $INET link set to_r$i up
    # Answers of servers bound to the wildcard address must come from the server's address.
    ip -n $INET route replace 100.64.$i.0/24 dev to_r$i src $SRV
    ip -n $r addr add $wan/24 dev wan && ip -n $r link set wan up
    ip -n $r route add default via $inet_side
    NS_OF[$mach]=cv$mach$TAG
    new_ns ${NS_OF[$mach]}
    ip link add lan netns $r type veth peer name eth0 netns ${NS_OF[$mach]} || die "veth lan $i"
    ip -n $r addr add 10.$i.0.1/24 dev lan && ip -n $r link set lan up
    ip -n ${NS_OF[$mach]} addr add 10.$i.0.2/24 dev eth0 && ip -n ${NS_OF[$mach]} link set eth0 up
    ip -n ${NS_OF[$mach]} route add default via 10.$i.0.1
    # Rule 1: no early inbound packet may create a conntrack entry on the WAN side.
    ip netns exec $r nft -f - <<NFT || die "nft on $r"
table ip cvnat {
  chain post { type nat hook postrouting priority srcnat; oifname "wan" masquerade; }
}
table inet cvfilter {
  chain input { type filter hook input priority 0; iifname "wan" ct state new drop; }
}
NFT
  done
  ip netns exec $INET nft -f - <<NFT || die "nft on $INET"
table inet cvblock {
  chain block { type filter hook forward priority 0; }
}
NFT
}

start_servers() {
  cat >"$WORK/turn.conf" <<CONF
listening-ip=$SRV
listening-port=3478
relay-ip=$SRV
min-port=49152
max-port=49400
realm=corvane.test
lt-cred-mech
user=$TURN_USER:$TURN_PASS
fingerprint
no-tls
no-dtls
no-tcp
no-tcp-relay
no-cli
no-multicast-peers
userdb=$WORK/turn.db
pidfile=$WORK/turn.pid
log-file=$WORK/turn.log
simple-log
verbose
CONF
  ip netns exec $INET turnserver -c "$WORK/turn.conf" >"$WORK/turn.out" 2>&1 &
  ip netns exec $INET dhtnode -s -p 4222 >"$WORK/dhtnode.out" 2>&1 </dev/null &
  local i
  for i in $(seq 1 50); do
    ip netns exec $INET ss -lun | grep -q ":3478 " && ip netns exec $INET ss -lun | grep -q ":4222 " && return 0
    sleep 0.1
  done
  die "dhtnode or turnserver did not start: $(tail -5 "$WORK/turn.out" "$WORK/dhtnode.out")"
}

NAT_ENV=(CORVANE_DHT_BOOTSTRAP=$SRV:4222 CORVANE_STUN=none "CORVANE_TURN=$TURN_USER:$TURN_PASS@$SRV:3478")

block_udp() {
  ip netns exec $INET nft add rule inet cvblock block ip saddr $R1_WAN ip daddr $R2_WAN meta l4proto udp drop comment \"cvdrop\"
  ip netns exec $INET nft add rule inet cvblock block ip saddr $R2_WAN ip daddr $R1_WAN meta l4proto udp drop comment \"cvdrop\"
}
unblock_udp() { ip netns exec $INET nft flush chain inet cvblock block; }
# flush_conntrack [ROUTER...]: the routers (1: the host's, 2: the member's; default both) forget their flows.
flush_conntrack() { local i; for i in ${@:-1 2}; do ip netns exec cvr$i$TAG conntrack -F >/dev/null 2>&1; done; }

# host_path NAME: the path of NAME's row for the host.
host_path() { state "$1" | jq -r '.session.peers[] | select(.is_host) | .path'; }
