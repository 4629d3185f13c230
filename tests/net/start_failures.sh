#!/usr/bin/env bash
# A start whose endpoint cannot bind: the error text in both languages, no
# adapter and no rule left behind, the saved networks untouched; then a start
# that works in the same process.
# Usage: start_failures.sh PATH/TO/corvane-driver
source "$(dirname "$0")/lib.sh"
need_root

make_switch
add_machine h 192.0.2.1
KEY=$(new_key)
write_settings "$WORK/h" "Hanna" "$KEY"
# 192.0.2.9 is no address of this machine: the bind fails.
start_driver h CORVANE_BIND=192.0.2.9:7000 "${NO_DISCOVERY[@]}" --

log "bind failure in German, then English"
E=$(err h create_network '{"name":"Netz"}')
[[ "$E" == "Netzwerk konnte nicht gestartet werden: "* ]] || die "German start error: $E"
no_adapter h
state h | jq -e '.session == null and .recent == []' >/dev/null || die "state after failed start"
[ "$(jq -c .networks "$WORK/h/corvane.json")" = "[]" ] || die "saved networks changed"
ok h set_language '{"english":true}' >/dev/null
E=$(err h create_network '{"name":"Netz"}')
[[ "$E" == "The network couldn’t be started: "* ]] || die "English start error: $E"
no_adapter h
stop_driver h

log "the same installation starts when it can bind"
start_driver h CORVANE_BIND=192.0.2.1:7000 "${NO_DISCOVERY[@]}" --
ok h create_network '{"name":"  Netz  "}' >/dev/null
wait_state h '.session.status == "online" and .session.network_name == "Netz"'
has_adapter h
[ "$(state h | jq -r .session.host_id)" = "$(key_id "$KEY")" ] || die "host id is not the saved key's"
stop_driver h
no_adapter h
log "PASS"
