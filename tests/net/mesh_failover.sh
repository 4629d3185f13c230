#!/usr/bin/env bash
# The members' direct path dies for good (the bridge drops their UDP to each other):
# while it is silent, its snapshot row degrades (round-trip time grows, quality "bad");
# within 3 s both members show each other "via-host" and pings a -> b keep arriving
# through the host. Unblocked, the path goes back to "direct" without a gap.
# Usage: mesh_failover.sh PATH/TO/corvane-driver
source "$(dirname "$0")/lib.sh"
source "$(dirname "$0")/lan.sh"
source "$(dirname "$0")/disturb.sh"
need_root
need_tools nft

start_lan h a b
wait_path a b direct 30 >/dev/null || exit 1
wait_path b a direct 30 >/dev/null || exit 1
watch a b
wait_state a "[.session.peers[] | select(.id == \"${ID[b]}\") | .quality] == [\"good\"]" 10
RTT0=$(row a b | jq .rtt_ms)
log "direct path a <-> b, rtt ${RTT0} ms; the bridge now drops it"

ip netns exec $SWITCH nft -f - <<NFT || die "bridge filter"
table bridge cvblock {
  chain forward {
    type filter hook forward priority 0;
    ip saddr ${ADDR[a]} ip daddr ${ADDR[b]} drop
    ip saddr ${ADDR[b]} ip daddr ${ADDR[a]} drop
  }
}
NFT
t0=$EPOCHREALTIME

# Rows of both members, stamped, until each shows the other via the host.
declare -A MOVED=([a]="" [b]="")
while [ -z "${MOVED[a]}" ] || [ -z "${MOVED[b]}" ]; do
  for pair in "a b" "b a"; do
    read -r me other <<<"$pair"
    [ -n "${MOVED[$me]}" ] && continue
    r=$(row $me $other) || exit 1
    echo "$(since $t0) $r" >>"$WORK/rows.$me"
    [ "$(echo "$r" | jq -r .path)" = via-host ] && MOVED[$me]=$(since $t0)
  done
  past $t0 3 && break
done
for me in a b; do
  [ -n "${MOVED[$me]}" ] || die "$me: still no via-host row 3 s after the block: $(tail -n 3 "$WORK/rows.$me")"
  log "$me shows the other via the host after ${MOVED[$me]} s"
  at_most ${MOVED[$me]} 3 || die "$me moved to the host relay too late"
done

# The stalled row: still "direct", its round-trip time grown past 500 ms and quality "bad".
worst=$(cut -d' ' -f2- "$WORK/rows.a" | jq -s '[.[] | select(.path == "direct")] |
  {rtt: (map(.rtt_ms // 0) | max), bad: (map(.quality) | index("bad") != null)}' -c)
log "a's row for b while stalled: $worst"
echo "$worst" | jq -e '.rtt >= 500 and .bad' >/dev/null ||
  die "stalled row did not degrade: $(cat "$WORK/rows.a")"

until_after $t0 5
s=$(longest_silence a b $t0 $(plus $t0 5))
log "a -> b: longest silence within 5 s of the block: $s s"
at_most $s 3 || die "a -> b silent for $s s after the block"

log "unblocked: back to direct"
ip netns exec $SWITCH nft delete table bridge cvblock || die "bridge filter removal"
t1=$EPOCHREALTIME
back=$(wait_path a b direct 30) || exit 1
log "a's row for b direct again after $back s"
wait_path b a direct 10 >/dev/null || exit 1
win=$(plus $back 2)
until_after $t1 $win
s=$(longest_silence a b $t1 $(plus $t1 $win))
log "a -> b: longest silence until back on the direct path and 2 s on: $s s"
at_most $s 1 || die "a -> b silent for $s s on the way back"

unwatch a b
for n in a b h; do stop_driver $n; done
log "PASS"
