# Disturbances of a machine's underlay (nftables on its eth0, no ICMP back) and the
# measure of the tunnel's recovery: pings through the tunnel every 0.1 s, stamped on
# receipt, and the longest stretch without a reply. Source after lib.sh.

declare -A WATCH_PID

# disturb NAME KIND: starts a disturbance on NAME's underlay, both directions.
#   outage     every UDP packet dropped
#   loss:PCT   PCT % of them dropped at random
#   mtu:BYTES  the switch's port of NAME takes frames of at most BYTES and drops longer ones
#              silently, as a link with that MTU does (a rule on eth0 would also see the
#              unsegmented GSO batches that veth passes on, which no real link carries).
#              Meanwhile every machine's link cuts segmented sends into packets, as a network
#              card does: the bridge forwards a segmented buffer whole, past the port's MTU.
declare -A DISTURBED

# segment_sends N: every machine's link passes at most N segments of a segmented send whole.
segment_sends() {
  local name
  for name in "${!NS_OF[@]}"; do
    ip -n "${NS_OF[$name]}" link set dev eth0 gso_max_segs "$1" || die "$name: gso_max_segs $1"
  done
}

disturb() {
  local rule
  case $2 in
    outage) rule="meta l4proto udp drop" ;;
    loss:*) rule="meta l4proto udp numgen random mod 100 < ${2#loss:} drop" ;;
    mtu:*)
      ip -n $SWITCH link set dev port$1 mtu ${2#mtu:} || die "$1: disturbance $2"
      segment_sends 1
      DISTURBED[$1]=mtu
      return 0 ;;
    *) die "unknown disturbance $2" ;;
  esac
  DISTURBED[$1]=nft
  nsx $1 nft -f - <<NFT || die "$1: disturbance $2"
table inet cvdisturb {
  chain out { type filter hook output priority 0; oifname "eth0" $rule; }
  chain in { type filter hook input priority 0; iifname "eth0" $rule; }
}
NFT
}

# lift NAME: ends NAME's disturbance.
lift() {
  if [ "${DISTURBED[$1]:-}" = mtu ]; then
    ip -n $SWITCH link set dev port$1 mtu 1500 || die "$1: lifting the disturbance"
    segment_sends 65535
  else
    nsx $1 nft delete table inet cvdisturb || die "$1: lifting the disturbance"
  fi
  unset "DISTURBED[$1]"
}

# disturb_for NAME KIND SECONDS: the disturbance for SECONDS; prints the EPOCHREALTIME of its end.
disturb_for() {
  disturb $1 $2
  sleep $3
  lift $1
  echo $EPOCHREALTIME
}

# watch FROM TO [PING_OPTIONS...]: pings TO's tunnel address from FROM every 0.1 s until unwatch.
watch() {
  local key=$1.$2
  in_bg $1 "$WORK/ping.$key" ping -n -D -i 0.1 "${@:3}" ${VIP[$2]}
  WATCH_PID[$key]=$!
}
unwatch() {
  kill ${WATCH_PID[$1.$2]} 2>/dev/null
  wait ${WATCH_PID[$1.$2]} 2>/dev/null
  unset "WATCH_PID[$1.$2]"
}

# silences FROM TO T0 T1 LIMIT: every stretch longer than LIMIT seconds within [T0, T1]
# (EPOCHREALTIME values) in which no reply from TO reached FROM, as "START+LENGTH" lines
# (START relative to T0). The stretches from T0 to the first reply and from the last to T1 count.
silences() {
  awk -v a="$3" -v b="$4" -v lim="$5" '
    function gap(t) { if (t - last > lim) printf "%.2f+%.2f\n", last - a, t - last; last = t }
    BEGIN { last = a }
    / bytes from / { t = substr($1, 2, length($1) - 2) + 0; if (t > a && t <= b) gap(t) }
    END { gap(b) }' "$WORK/ping.$1.$2"
}

# longest_silence FROM TO T0 T1: the longest of those stretches, in seconds.
longest_silence() { silences "$@" 0 | awk -F+ '$2 > m { m = $2 } END { printf "%.2f\n", m }'; }

# recovery FROM TO END: watches FROM -> TO for 4 s after END; prints the longest silence then.
recovery() {
  until_after $3 4
  longest_silence $1 $2 $3 $(plus $3 4)
}

# until_after T0 SECONDS: returns once SECONDS have gone by since EPOCHREALTIME value T0,
# the end of a stretch being watched.
until_after() {
  local left
  left=$(awk -v a="$1" -v s="$2" -v b="$EPOCHREALTIME" 'BEGIN { d = a + s - b + 0.2; printf "%.3f", (d > 0 ? d : 0) }')
  sleep "$left"
}
