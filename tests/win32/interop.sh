#!/usr/bin/env bash
# The Windows program under Wine against Linux peers, in namespaces on one bridge, over real QUIC.
# wine-member: a Linux host, the Windows driver joining as a member, then a second Linux member
# that meshes with it directly. wine-host: the Windows driver hosts, two Linux members join and
# mesh. The Windows side holds the stand-in adapter library, whose sessions are carried over a
# Linux TUN device "Corvane" in the Wine machine's namespace (CORVANE_STANDIN_LINUX_TUN); netsh
# and powershell of its prefix are the recorder, whose log shows the address, MTU and firewall
# runs byte for byte, and the script gives the device the address netsh was asked for. So a
# ping to the Windows program's address is answered by the kernel of its namespace.
# Usage: interop.sh LINUX_DRIVER WINDOWS_BIN_DIR wine-member|wine-host
source "$(dirname "$0")/../net/lib.sh"
need_root
WINBIN=${2:?usage: $0 LINUX_DRIVER WINDOWS_BIN_DIR MODE}
MODE=${3:?usage: $0 LINUX_DRIVER WINDOWS_BIN_DIR MODE}
WINE64=/usr/lib/wine/wine64
[ -x "$WINE64" ] && command -v wineboot >/dev/null || { echo "SKIP: Wine missing"; exit $SKIP; }
[ -f "$WINBIN/corvane-driver.exe" ] || die "no corvane-driver.exe in $WINBIN"

WINE_MACHINES=()
wine_stop() {
  local n
  for n in "${WINE_MACHINES[@]}"; do
    nsx "$n" env WINEPREFIX="$WORK/wine-$n" wineserver -k 2>/dev/null
  done
}
trap 'rc=$?; wine_stop; (exit $rc); cleanup' EXIT

# wine_machine NAME: a Wine prefix made and served inside the machine's namespace (Wine's
# interface list comes from its own service processes there), the recorder in place of netsh and
# powershell, and a TUN device "Corvane" for the stand-in adapter's interface lookup.
wine_machine() {
  local name=$1 prefix=$WORK/wine-$1
  WINE_MACHINES+=("$name")
  nsx "$name" ip tuntap add dev Corvane mode tun || die "$name: no TUN device"
  local env=(env WINEPREFIX="$prefix" WINEDEBUG=-all
    WINEDLLOVERRIDES="mscoree,mshtml=;winedbg.exe=d;netsh.exe,powershell.exe=n")
  nsx "$name" "${env[@]}" wineboot -i </dev/null >/dev/null 2>&1
  nsx "$name" "${env[@]}" "$WINE64" winecfg /v win10 </dev/null >/dev/null 2>&1
  nsx "$name" "${env[@]}" wineserver -w
  cp "$WINBIN/tool_recorder.exe" "$prefix/drive_c/windows/system32/netsh.exe"
  cp "$WINBIN/tool_recorder.exe" "$prefix/drive_c/windows/system32/WindowsPowerShell/v1.0/powershell.exe"
  # A persistent server, started away from the drivers' pipes.
  nsx "$name" "${env[@]}" wineserver -p </dev/null >/dev/null 2>&1
  nsx "$name" "${env[@]}" "$WINE64" cmd /c exit 0 </dev/null >/dev/null 2>&1
  WINE_ENV[$name]="${env[*]:1} CORVANE_TOOL_LOG=$WORK/$name.tools CORVANE_STANDIN_LINUX_TUN=Corvane"
  eval "DRIVER_$name=\"$WINE64 $WINBIN/corvane-driver.exe\""
}
declare -A WINE_ENV

# tool_record TOOL ARGS...: one run as the recorder writes it.
tool_record() {
  local tool=$1 a
  shift
  printf '%s\n%s\n' "$tool" $#
  for a in "$@"; do printf '%s:%s\n' "${#a}" "$a"; done
}

# expect_address_runs NAME IP: netsh set the address and the MTU on the adapter's index, then
# powershell ran the firewall rule and the network category.
expect_address_runs() {
  local name=$1 ip=$2 index i
  index=$(nsx "$name" cat /sys/class/net/Corvane/ifindex)
  local want
  want=$(tool_record netsh interface ipv4 set address "name=$index" source=static "address=$ip" \
    mask=255.255.255.0
    tool_record netsh interface ipv4 set subinterface "$index" mtu=1280 store=active)
  for i in $(seq 1 100); do
    [ "$(grep -c '^powershell$' "$WORK/$name.tools" 2>/dev/null)" -ge 2 ] && break
    sleep 0.1
  done
  [ "$(head -c ${#want} "$WORK/$name.tools")" = "$want" ] ||
    die "$name: address runs: $(head -c 600 "$WORK/$name.tools")"
  [ "$(grep -c '^powershell$' "$WORK/$name.tools")" = 2 ] || die "$name: firewall runs missing"
  # What netsh would have done on Windows.
  nsx "$name" ip addr replace "$ip/24" dev Corvane
  nsx "$name" ip link set Corvane mtu 1280 up
}

# ping_pair A B IP_A IP_B: pings each way across the tunnel.
ping_pair() {
  nsx "$1" ping -n -q -c 3 -i 0.2 -W 2 "$4" >/dev/null || die "ping $1 -> $4"
  nsx "$2" ping -n -q -c 3 -i 0.2 -W 2 "$3" >/dev/null || die "ping $2 -> $3"
}

make_switch
add_machine h 192.0.2.1
add_machine w 192.0.2.2
add_machine b 192.0.2.3
log "Wine prefix for w"
wine_machine w

declare -A KEY ID
for n in h w b; do KEY[$n]=$(new_key); ID[$n]=$(key_id "${KEY[$n]}"); done
PEERS="${ID[h]}@192.0.2.1:7000,${ID[w]}@192.0.2.2:7000,${ID[b]}@192.0.2.3:7000"
write_settings "$WORK/h" "Hanna" "${KEY[h]}"
write_settings "$WORK/w" "Wilma" "${KEY[w]}"
write_settings "$WORK/b" "Berta" "${KEY[b]}"
declare -A ADDR=([h]=192.0.2.1 [w]=192.0.2.2 [b]=192.0.2.3)
for n in h w b; do
  # shellcheck disable=SC2086
  start_driver $n CORVANE_BIND=${ADDR[$n]}:7000 CORVANE_PEERS=$PEERS ${WINE_ENV[$n]:-} --
done

if [ "$MODE" = wine-member ]; then
  HOST=h FIRST=w SECOND=b
else
  HOST=w FIRST=h SECOND=b
fi

log "$HOST creates the network"
[ "$(ok $HOST create_network '{"name":"LAN-Party"}')" = null ] || die "create_network reply"
wait_state $HOST '.session.status == "online"' 60
CODE=$(state $HOST | jq -r .session.code)
[ "$CODE" = "$(invite_code_of "${ID[$HOST]}")" ] || die "host code $CODE"
[ "$HOST" = w ] && expect_address_runs w 10.77.0.1

log "$FIRST joins"
ok $FIRST join_network "$(jq -cn --arg c "$CODE" '{code:$c}')" >/dev/null
wait_state $FIRST '.session.status == "online" and .session.status_text == "Verbunden"' 60
IP1=$(state $FIRST | jq -r .session.my_ip)
[[ $IP1 == 10.77.0.* ]] || die "$FIRST address $IP1"
state $FIRST | jq -e --arg h "${ID[$HOST]}" --arg c "$CODE" '
  .session.role == "member" and .session.host_id == $h and .session.code == $c and
  .session.network_name == "LAN-Party" and .session.peers[0].is_host and
  .session.peers[0].id == $h and .recent[0].host_id == $h' >/dev/null ||
  die "$FIRST snapshot: $(state $FIRST)"
[ "$FIRST" = w ] && expect_address_runs w "$IP1"
log "ping across the tunnel between $HOST and $FIRST"
ping_pair $HOST $FIRST 10.77.0.1 "$IP1"
jq -e --arg ip "$IP1" '.networks[0].my_ip == $ip' "$WORK/$FIRST/corvane.json" >/dev/null ||
  die "$FIRST saved network: $(cat "$WORK/$FIRST/corvane.json")"

log "$SECOND joins and meets $FIRST directly"
ok $SECOND join_network "$(jq -cn --arg c "$CODE" '{code:$c}')" >/dev/null
wait_state $SECOND '.session.status_text == "Verbunden"' 60
wait_state $FIRST "[.session.peers[] | select(.id == \"${ID[$SECOND]}\") | .path] == [\"direct\"]" 60
wait_state $SECOND "[.session.peers[] | select(.id == \"${ID[$FIRST]}\") | .path] == [\"direct\"]" 60
wait_state $HOST '[.session.peers[] | select(.online)] | length == 2' 30
IP2=$(state $SECOND | jq -r .session.my_ip)
log "ping across the mesh between $FIRST and $SECOND"
ping_pair $FIRST $SECOND "$IP1" "$IP2"

log "leave and end of input"
[ "$(ok $SECOND leave)" = null ] || die "leave reply"
for n in $SECOND $FIRST $HOST; do stop_driver $n; done
log "PASS ($MODE)"
