#!/usr/bin/env bash
# The adapter as the LAN it stands for: flagged BROADCAST, found by a program that lists
# broadcast-capable interfaces, neighbours answered, and a datagram to 255.255.255.255 carried to
# every other member: copied from a member whose default route leaves by its physical link (which
# still gets its own), and sent through the adapter by a member without any default route.
# Teardown takes the copy away.
# Usage: lan_broadcast.sh PATH/TO/corvane-driver
source "$(dirname "$0")/lib.sh"
need_root
command -v socat >/dev/null || { echo "SKIP: socat missing"; exit $SKIP; }
LISTER=$(dirname "$DRIVER")/corvane-broadcast-interfaces
[ -x "$LISTER" ] || { echo "no corvane-broadcast-interfaces next to the driver" >&2; exit 1; }

make_switch
add_machine h 192.0.2.1
add_machine a 192.0.2.2
add_machine b 192.0.2.3
# On the physical LAN only: sees what leaves a's physical link.
add_machine x 192.0.2.9
# a's default route leaves by its physical link (the gateway need not exist for a broadcast).
nsx a ip route add default via 192.0.2.254 dev eth0 || die "default route"

start_nodes h a b
host_with_members h LAN a b
for n in h a b; do has_adapter $n; done
declare -A VIP=([h]=10.77.0.1 [a]=$(state a | jq -r .session.my_ip) [b]=$(state b | jq -r .session.my_ip))

log "the adapter is a broadcast-capable LAN with MTU 1280"
for n in h a b; do
  flags=$(nsx $n ip -o link show dev Corvane)
  [[ $flags == *"<BROADCAST,MULTICAST,UP,LOWER_UP>"* && $flags == *"mtu 1280 "* ]] ||
    die "$n: adapter flags: $flags"
  [[ $flags != *POINTOPOINT* && $flags != *NOARP* ]] || die "$n: still point-to-point: $flags"
  nsx $n "$LISTER" | grep -qx "Corvane 10.77.0.255" ||
    die "$n: broadcast interfaces: $(nsx $n "$LISTER" | tr '\n' ' ')"
  nsx $n ip -4 -o address show dev Corvane | grep -q "inet ${VIP[$n]}/24 brd 10.77.0.255" ||
    die "$n: address: $(nsx $n ip -4 -o address show dev Corvane)"
done

log "the other members' addresses are answered on the link"
nsx a ping -n -q -c 2 -i 0.2 -W 2 ${VIP[b]} >/dev/null || die "ping a -> b"
nsx a ip neigh show dev Corvane | grep -q "^${VIP[b]} lladdr 02:43:56:00:00:01 " ||
  die "a: neighbours: $(nsx a ip neigh show dev Corvane)"

# listen NAME PORT FILE [DEVICE]: one datagram's text and its sender, into FILE, within 4 s.
listen() {
  local dev=${4:+,so-bindtodevice=$4}
  nsx $1 timeout 4 socat -u UDP4-RECVFROM:$2,reuseaddr$dev \
    SYSTEM:"cat; echo \" from \$SOCAT_PEERADDR\"" >"$3" 2>/dev/null &
}
# broadcast NAME PORT TEXT: three datagrams to 255.255.255.255.
broadcast() {
  local i
  for i in 1 2 3; do
    echo "$3" | nsx $1 socat -u - UDP4-DATAGRAM:255.255.255.255:$2,broadcast || die "$1: send failed"
    sleep 0.2
  done
}

log "255.255.255.255 from a (default route via its physical link): every member and the LAN"
listen h 9801 "$WORK/lb.h" Corvane; P1=$!
listen b 9801 "$WORK/lb.b" Corvane; P2=$!
listen x 9801 "$WORK/lb.x"; P3=$!
sleep 0.5
broadcast a 9801 "rundruf-a-$TAG"
wait $P1 $P2 $P3
for n in h b; do
  grep -q "rundruf-a-$TAG" "$WORK/lb.$n" || die "a's limited broadcast did not reach $n"
  grep -q "from ${VIP[a]}$" "$WORK/lb.$n" || die "$n: copy not from a's address: $(cat -A "$WORK/lb.$n")"
done
grep -q "rundruf-a-$TAG" "$WORK/lb.x" || die "a's limited broadcast no longer leaves its physical link"

log "255.255.255.255 from b (no default route): through the adapter"
nsx b ip route get 255.255.255.255 | grep -q "dev Corvane" || die "b: $(nsx b ip route get 255.255.255.255)"
listen h 9802 "$WORK/lc.h" Corvane; P1=$!
listen a 9802 "$WORK/lc.a" Corvane; P2=$!
sleep 0.5
broadcast b 9802 "rundruf-b-$TAG"
wait $P1 $P2
for n in h a; do
  grep -q "rundruf-b-$TAG" "$WORK/lc.$n" || die "b's limited broadcast did not reach $n"
done

log "leaving takes the copy and its route away"
ok a leave >/dev/null
wait_state a '.session == null' 5
no_adapter a
nsx a nft list ruleset | grep dup >/dev/null && die "a: copy still there: $(nsx a nft list ruleset)"
[ -z "$(nsx a ip route show table default)" ] || die "a: route left: $(nsx a ip route show table default)"
nsx a ip route get 255.255.255.255 | grep -q "dev eth0" || die "a: broadcast route changed"

for n in b h; do stop_driver $n; done
no_adapter b
no_adapter h
log "PASS"
