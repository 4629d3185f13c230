#!/usr/bin/env bash
# A member behind a firewall that drops by default still gets the other members' traffic over
# the adapter, and leaving puts the firewall back as it was. The firewalls, each loaded into the
# member's namespace: a plain nftables ruleset with policy drop, the ruleset that firewalld
# installs (firewalld itself needs the system's D-Bus, so it does not run here), and ufw itself
# (through iptables-nft, with a private copy of /etc/ufw; its chains from a file where ufw is not
# installed). Where no firewall runs, nothing but our own tables appears.
# Usage: firewalls.sh PATH/TO/corvane-driver
source "$(dirname "$0")/lib.sh"
need_root
for tool in socat nft iptables-restore; do
  command -v $tool >/dev/null || { echo "SKIP: $tool missing"; exit $SKIP; }
done
HERE=$(dirname "$0")/firewalls
MARK="Erlaubt Verbindungen aus dem Corvane-Netzwerk. Wird beim Beenden von Corvane entfernt."

make_switch
add_machine h 192.0.2.1
add_machine a 192.0.2.2
add_machine b 192.0.2.3
start_nodes h a b
host_with_members h Brandmauer b
has_adapter b

log "no firewall: only our own tables"
tables=$(nsx b nft list tables | sort | tr '\n' ' ')
[ "$tables" = "table inet Corvane table ip Corvane " ] || die "b: tables: $tables"
[ -z "$(nsx b iptables-save 2>/dev/null | grep -v '^#')" ] || die "b: iptables changed"

# load_ufw: ufw enabled in a, allowing the physical link; the system's /etc/ufw stays untouched.
load_ufw() {
  if ! command -v ufw >/dev/null; then
    nsx a iptables-restore <"$HERE/ufw.rules" || die "ufw rules"
    return
  fi
  cp -a /etc/ufw "$WORK/ufw-etc"
  nsx a unshare --mount sh -c "mount --bind '$WORK/ufw-etc' /etc/ufw &&
    ufw allow in on eth0 >/dev/null && ufw --force enable >/dev/null" || die "ufw enable"
  nsx a iptables -S INPUT | grep -- "-P INPUT DROP" >/dev/null || die "ufw: INPUT does not drop"
}

# the_firewall: what the firewall in a looks like, counters aside.
the_firewall() {
  nsx a nft -s list ruleset 2>/dev/null
  nsx a iptables-save 2>/dev/null | grep -v '^#' | sed 's/ \[[0-9]*:[0-9]*\]$//'
}
# delivered PORT: a datagram from b to a's adapter address reaches a listening socket in a (4 s).
delivered() {
  local ip got
  ip=$(state a | jq -r .session.my_ip)
  nsx a timeout 4 socat -u UDP4-RECV:$1,reuseaddr OPEN:"$WORK/fw.$1",creat,trunc &
  got=$!
  sleep 0.5
  for i in 1 2 3; do echo "durch-$TAG" | nsx b socat -u - UDP4-DATAGRAM:$ip:$1; sleep 0.2; done
  wait $got
  grep -q "durch-$TAG" "$WORK/fw.$1"
}
# opening_of KIND: prints our opening in the firewall of that kind.
opening_of() {
  case $1 in
    ufw) nsx a iptables -S INPUT | grep -F -- "$MARK" ;;
    *) nsx a nft -a list ruleset | grep -v 'table .* Corvane' | grep -F -- "$MARK" ;;
  esac
}
# take_opening_away KIND: removes our opening by hand, leaving our own tables.
take_opening_away() {
  local table chain handle
  case $1 in
    ufw) nsx a iptables -D INPUT -i Corvane -s 10.77.0.0/24 -m comment --comment "$MARK" -j ACCEPT ;;
    firewalld) table=firewalld chain=filter_INPUT ;;
    default_drop) table=filter chain=input ;;
  esac
  [ $1 = ufw ] && return
  handle=$(nsx a nft -a list chain inet $table $chain | grep -F -- "$MARK" | sed 's/.*# handle //')
  nsx a nft delete rule inet $table $chain handle "$handle" || die "delete opening"
}
# join_a: a joins (the first time by code, later its saved network) and gets its opening.
JOINED=0
join_a() {
  if [ $JOINED = 0 ]; then
    ok a join_network "$(jq -cn --arg c "$CODE" '{code:$c}')" >/dev/null
    JOINED=1
  else
    ok a start_saved "$(jq -cn --arg h "${ID[h]}" '{hostId:$h}')" >/dev/null
  fi
  wait_state a '.session.status_text == "Verbunden"' 30
  has_adapter a
  for i in $(seq 1 50); do opening_of $1 >/dev/null && return 0; sleep 0.1; done
  die "a: no opening in the $1 firewall: $(the_firewall)"
}
leave_a() {
  ok a leave >/dev/null
  wait_state a '.session == null' 5
  no_adapter a
}

port=9810
for kind in default_drop firewalld ufw; do
  log "$kind: the firewall drops the adapter's traffic unless opened"
  nsx a nft flush ruleset
  case $kind in
    ufw) load_ufw ;;
    *) nsx a nft -f "$HERE/$kind.nft" || die "$kind ruleset" ;;
  esac
  BEFORE=$(the_firewall)
  join_a $kind
  take_opening_away $kind
  port=$((port + 1))
  delivered $port && die "$kind: the firewall let the datagram in without our opening"
  leave_a
  [ "$(the_firewall)" = "$BEFORE" ] || die "$kind: firewall changed: $(diff <(echo "$BEFORE") <(the_firewall))"

  log "$kind: opened, the datagram arrives; leaving puts the firewall back"
  join_a $kind
  port=$((port + 1))
  delivered $port || die "$kind: datagram from b did not reach a: $(the_firewall)"
  leave_a
  [ "$(the_firewall)" = "$BEFORE" ] || die "$kind: firewall changed: $(diff <(echo "$BEFORE") <(the_firewall))"
done

for n in b h; do stop_driver $n; done
stop_driver a
log "PASS"
