#!/usr/bin/env bash
# The host's program is killed: within 3 s every member shows the lost-host text.
# The host starts its network again: the members are back ("Verbunden") within 2 s
# of the host being online, and their pings reach it.
# Usage: host_loss.sh PATH/TO/corvane-driver
source "$(dirname "$0")/lib.sh"
source "$(dirname "$0")/lan.sh"
need_root

LOST="Verbindung zum Host verloren – verbinde neu …"

# wait_text NAME TEXT SECONDS: polls until NAME's status text is TEXT; prints how long it took.
wait_text() {
  local t0=$EPOCHREALTIME s
  while :; do
    s=$(state $1 | jq -r '.session.status_text') || exit 1
    [ "$s" = "$2" ] && { since $t0; return 0; }
    past $t0 $3 && die "$1: status text still \"$s\" after $3 s, not \"$2\""
    sleep 0.05
  done
}

start_lan h a b

log "the host's program is killed"
kill -KILL ${DRV_PID[h]}
wait ${DRV_PID[h]} 2>/dev/null
unset "DRV_PID[h]"
t0=$EPOCHREALTIME
for n in a b; do
  wait_text $n "$LOST" 4 >/dev/null || exit 1
  took=$(since $t0)
  log "$n shows the lost host after $took s"
  awk -v s=$took 'BEGIN { exit !(s <= 3) }' || die "$n noticed the lost host after $took s"
done

log "the host starts its network again"
start_lan_driver h
ok h start_saved "$(jq -cn --arg h "${ID[h]}" '{hostId:$h}')" >/dev/null
wait_state h '.session.status == "online"' 20
t1=$EPOCHREALTIME
for n in a b; do
  wait_text $n "Verbunden" 10 >/dev/null || exit 1
  took=$(since $t1)
  log "$n is back after $took s"
  awk -v s=$took 'BEGIN { exit !(s <= 2) }' || die "$n back only after $took s"
done
for n in a b; do nsx $n ping -n -q -c 2 -i 0.2 -W 2 10.77.0.1 >/dev/null || die "ping $n -> host"; done

for n in a b h; do stop_driver $n; done
log "PASS"
