#!/usr/bin/env bash
# The host's program is killed: within 3 s every member shows the lost-host text.
# The host starts its network again: the members are back ("Verbunden") within 2 s
# of the host being online, and their pings reach it.
# Usage: host_loss.sh PATH/TO/corvane-driver
source "$(dirname "$0")/lib.sh"
source "$(dirname "$0")/lan.sh"
need_root

LOST="Verbindung zum Host verloren – verbinde neu …"

# shows_within NAME TEXT T0 SECONDS: NAME's status text becomes TEXT at most SECONDS
# after EPOCHREALTIME value T0 (polled); logs when.
shows_within() {
  local s took
  while :; do
    # Stamped when asked: the time the answer takes to travel back (more on a loaded
    # machine) is not the node's.
    took=$(since $3)
    s=$(state $1 | jq -r '.session.status_text') || exit 1
    [ "$s" = "$2" ] && break
    past $3 $(($4 + 1)) && die "$1: status text still \"$s\", not \"$2\""
    sleep 0.05
  done
  log "$1 shows \"$2\" after $took s"
  at_most $took $4 || die "$1 took $took s, more than $4 s"
}

start_lan h a b

log "the host's program is killed"
kill -KILL ${DRV_PID[h]}
wait ${DRV_PID[h]} 2>/dev/null
unset "DRV_PID[h]"
t0=$EPOCHREALTIME
for n in a b; do shows_within $n "$LOST" $t0 3; done

log "the host starts its network again"
start_lan_driver h
ok h start_saved "$(jq -cn --arg h "${ID[h]}" '{hostId:$h}')" >/dev/null
wait_state h '.session.status == "online"' 20
t1=$EPOCHREALTIME
for n in a b; do shows_within $n Verbunden $t1 2; done
for n in a b; do nsx $n ping -n -q -c 2 -i 0.2 -W 2 10.77.0.1 >/dev/null || die "ping $n -> host"; done

for n in a b h; do stop_driver $n; done
log "PASS"
