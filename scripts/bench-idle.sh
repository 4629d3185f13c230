#!/usr/bin/env bash
# What an idle network costs on the wire: a host and MEMBERS members (default 6)
# in namespaces on one bridge, joined and meshed, then SECONDS (default 20) with
# no traffic of their own. Prints the bytes per second that the host and one
# member send on their link, and per connection. Needs root.
# Usage: scripts/bench-idle.sh PATH/TO/corvane-driver [MEMBERS] [SECONDS]
source "$(dirname "$0")/../tests/net/lib.sh"
need_root
members=${2:-6}
secs=${3:-20}

make_switch
names=(h)
add_machine h 192.0.2.1
for i in $(seq 1 "$members"); do
  names+=(m$i)
  add_machine m$i 192.0.2.$((i + 1))
done
declare -A KEY ID ADDR
peers=()
for n in "${names[@]}"; do
  KEY[$n]=$(new_key)
  ID[$n]=$(key_id "${KEY[$n]}")
  ADDR[$n]=$(nsx $n ip -4 -o addr show eth0 | awk '{ sub("/.*", "", $4); print $4 }')
  peers+=("${ID[$n]}@${ADDR[$n]}:7000")
  write_settings "$WORK/$n" "$n" "${KEY[$n]}"
done
PEERS=$(IFS=,; echo "${peers[*]}")
for n in "${names[@]}"; do
  start_driver $n CORVANE_BIND=${ADDR[$n]}:7000 CORVANE_PEERS=$PEERS SPDLOG_LEVEL=warn --
done

ok h create_network '{"name":"idle"}' >/dev/null
wait_state h '.session.status == "online"'
CODE=$(state h | jq -r .session.code)
for n in "${names[@]:1}"; do ok $n join_network "$(jq -cn --arg c "$CODE" '{code:$c}')" >/dev/null; done
for n in "${names[@]:1}"; do wait_state $n '.session.status == "online"' 30; done
others=$((members - 1))
wait_state m1 "[.session.peers[] | select(.path == \"direct\")] | length == $members" 60
sleep 3  # the joins' own messages settle

tx() { nsx "$1" cat /sys/class/net/eth0/statistics/tx_bytes; }
h0=$(tx h); m0=$(tx m1)
sleep "$secs"
h1=$(tx h); m1=$(tx m1)
awk -v h=$((h1 - h0)) -v m=$((m1 - m0)) -v s="$secs" -v n="$members" -v o="$others" 'BEGIN {
  printf "idle, %d members, %d s: host sends %.0f B/s (%.0f per connection); a member sends %.0f B/s (%.0f per connection)\n",
    n, s, h / s, h / s / n, m / s, m / s / (o + 1) }'
