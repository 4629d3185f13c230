#!/usr/bin/env bash
# The application core through corvane-driver, without network or adapter:
# error texts in both languages, the settings file's bytes and permissions, a
# broken settings file set aside, the bridge's own errors, the clipboard event
# and the exit at the end of input.
# Usage: driver_basics.sh PATH/TO/corvane-driver
source "$(dirname "$0")/../net/lib.sh"

expect() { [ "$1" = "$2" ] || die "expected [$2], got [$1]"; }

log "fresh installation: default snapshot, default file written byte for byte"
start_driver fresh --
S=$(state fresh)
echo "$S" | jq -e '.version == "0.3.3" and .lang == null and .theme == null and .name == "" and
  .recent == [] and .session == null' >/dev/null || die "fresh snapshot $S"
expect "$(echo "$S" | jq -r .data_dir)" "$WORK/fresh"
[ -e "$WORK/fresh/corvane.json" ] && die "a file was written before any change"
expect "$(ok fresh forget_network '{"hostId":"nichts"}')" null
printf '{\n  "name": "",\n  "secret_key": "",\n  "networks": []\n}' | cmp - "$WORK/fresh/corvane.json" ||
  die "default settings file differs"
expect "$(stat -c %a "$WORK/fresh/corvane.json")" 600

log "error texts in German, then English after set_language"
expect "$(err fresh join_network '{"code":"CV-KAPUTT"}')" \
  "Dieser Code ist ungültig. Bitte den kompletten Code einfügen."
expect "$(err fresh start_saved '{"hostId":"abc"}')" "Netzwerk nicht gefunden"
expect "$(ok fresh set_language '{"english":true}')" null
expect "$(err fresh join_network '{"code":"CV-KAPUTT"}')" "This code isn’t valid. Please paste the complete code."
expect "$(err fresh start_saved '{"hostId":"abc"}')" "Network not found"
expect "$(state fresh | jq -c .lang)" null
expect "$(ok fresh set_language '{"english":false}')" null
expect "$(err fresh start_saved '{"hostId":"abc"}')" "Netzwerk nicht gefunden"

log "bridge errors: unknown command, wrong argument types, missing arguments"
err fresh no_such_command '{}' >/dev/null
err fresh set_name '{"name":42}' >/dev/null
err fresh set_language '{"english":"yes"}' >/dev/null
err fresh join_network '{}' >/dev/null
err fresh start_saved '{"hostId":null}' >/dev/null
expect "$(state fresh | jq -r .name)" ""

log "set_name cleans the name and notifies; copy_text emits the clipboard event"
expect "$(ok fresh set_name '{"name":"   "}')" null
expect "$(state fresh | jq -r .name)" Unbenannt
expect "$(jq -r .name "$WORK/fresh/corvane.json")" Unbenannt
for i in $(seq 1 30); do grep -q '^{"event":"state","payload":{' "$WORK/fresh.out" && break; sleep 0.1; done
grep -q '^{"event":"state","payload":{"version":"0.3.3"' "$WORK/fresh.out" || die "no state event"
expect "$(ok fresh copy_text '{"text":"CV-Ä \"x\""}')" null
grep -qF '{"event":"clipboard","text":"CV-Ä \"x\""}' "$WORK/fresh.out" || die "no clipboard event"
expect "$(ok fresh leave)" null
stop_driver fresh

log "command line: --lang EN and --theme Light; only the first --lang counts"
start_driver en -- --lang EN --theme Light
expect "$(state en | jq -c '[.lang, .theme]')" '["en","light"]'
expect "$(err en start_saved '{"hostId":"abc"}')" "Network not found"
stop_driver en
start_driver first -- --lang fr --lang en --theme
expect "$(state first | jq -c '[.lang, .theme]')" '[null,null]'
expect "$(err first start_saved '{"hostId":"abc"}')" "Netzwerk nicht gefunden"
stop_driver first

log "own invite code is refused, in both languages"
KEY=$(new_key)
write_settings "$WORK/own" "Olga" "$KEY"
start_driver own --
OWN=$(invite_code_of "$(key_id "$KEY")")
expect "$(err own join_network "$(jq -cn --arg c "$OWN" '{code:$c}')")" \
  "Das ist dein eigener Code – starte dein Netzwerk einfach über „Wieder starten“."
ok own set_language '{"english":true}' >/dev/null
expect "$(err own join_network "$(jq -cn --arg c " ${OWN,,}." '{code:$c}')")" \
  "That’s your own code – just start your network with “Start again”."
expect "$(jq -r .secret_key "$WORK/own/corvane.json")" "$KEY"
stop_driver own

log "a broken settings file is read as the default and set aside before the first save"
mkdir -p "$WORK/broken"
printf '{"name": "Alt", "networks": null}' >"$WORK/broken/corvane.json"
start_driver broken --
expect "$(state broken | jq -r .name)" ""
ok broken set_name '{"name":"Neu"}' >/dev/null
expect "$(jq -r .name "$WORK/broken/corvane.json")" Neu
kept=$(grep -l -F '{"name": "Alt", "networks": null}' "$WORK"/broken/* | grep -v -x "$WORK/broken/corvane.json")
[ -n "$kept" ] || die "broken settings file not kept: $(ls -A "$WORK/broken")"
grep -q 'Einstellungsdatei' "$WORK/broken.err" || die "no warning logged: $(cat "$WORK/broken.err")"
stop_driver broken

log "requests written just before the end of input are all answered, then the driver exits 0"
for i in 1 2 3 4 5; do
  out=$(printf '%s\n' '{"id":1,"cmd":"join_network","args":{"code":"x"}}' \
    '{"id":2,"cmd":"start_saved","args":{"hostId":"x"}}' '{"id":3,"cmd":"leave"}' \
    '{"id":4,"cmd":"no_such_command"}' | "$DRIVER" --data-dir "$WORK/eof" 2>/dev/null) ||
    die "driver exited with $? at the end of input"
  expect "$(echo "$out" | jq -c '.id' | sort | tr '\n' ' ')" "1 2 3 4 "
done
log "PASS"
