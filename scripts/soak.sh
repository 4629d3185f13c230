#!/usr/bin/env bash
# Soak: a host and three members in network namespaces, a game-like UDP stream
# (a -> b) and a bulk TCP transfer (c -> host) through the tunnel, and every 20 s a
# disturbance drawn at random (outage of 2, 8 or 30 s, 50 % loss for 5 s, 10 % loss for
# 10 s, path MTU 1280 for 10 s) on one machine's underlay. Pings every 0.1 s between all
# members and from each member to the host measure the tunnel. Reports every stretch over
# 2 s without a reply after a disturbance ended, each driver's memory (RSS) at the start
# and the end, and whether every member ends "Verbunden"; exits 1 on any failure.
# Needs root; talks only inside the namespaces it creates.
#
# Usage: scripts/soak.sh [MINUTES]      (default 10)
#   SOAK_SECONDS    run time in seconds instead (the CI entry runs 60)
#   SOAK_SEED       seed of the draw (default random; printed, to repeat a run)
#   SOAK_BULK       rate of the TCP transfer in bits/s (default 20M)
#   CORVANE_DRIVER  the driver (default ${BUILD_DIR:-build}/bin/corvane-driver)
here=$(cd "$(dirname "$0")" && pwd)
minutes=${1:-10}
[[ $minutes =~ ^[1-9][0-9]*$ ]] || { echo "usage: $0 [MINUTES]" >&2; exit 2; }
seconds=${SOAK_SECONDS:-$((minutes * 60))}
[[ $seconds =~ ^[1-9][0-9]*$ ]] || { echo "SOAK_SECONDS must be a whole number of seconds" >&2; exit 2; }
seed=${SOAK_SEED:-$((RANDOM * 32768 + RANDOM))}
set -- "${CORVANE_DRIVER:-$here/../${BUILD_DIR:-build}/bin/corvane-driver}"
source "$here/../tests/net/lib.sh"
source "$here/../tests/net/lan.sh"
source "$here/../tests/net/disturb.sh"
source "$here/../tests/net/load.sh"
need_root
need_tools nft iperf3

PERIOD=20
QUIET_AFTER=10 # seconds watched after a disturbance that outlasts its period
KINDS=("outage 2" "outage 8" "outage 30" "loss:50 5" "loss:10 10" "mtu:1280 10")
MACHINES=(h a b c)
MEMBERS=(a b c)
# Streams FROM.TO: member to member small pings, member to host large ones (1228-byte packets).
STREAMS=(a.b a.c b.c a.h b.h c.h)
RANDOM=$seed
log "soak for $seconds s, seed $seed"

start_lan h a b c
for pair in "a b" "a c" "b c"; do
  read -r x y <<<"$pair"
  wait_path $x $y direct 30 >/dev/null || exit 1
  wait_path $y $x direct 30 >/dev/null || exit 1
done

serve b 5201
game a b 5201 $((seconds + 300))
GAME=$!
serve h 5202
bulk c h 5202 $((seconds + 300)) ${SOAK_BULK:-20M}
BULK=$!
for s in "${STREAMS[@]}"; do
  from=${s%.*} to=${s#*.}
  if [ $to = h ]; then watch $from $to -s 1200; else watch $from $to; fi
done

rss() { ps -o rss= -p ${DRV_PID[$1]} | tr -d ' '; }
declare -A RSS0
for n in "${MACHINES[@]}"; do RSS0[$n]=$(rss $n); done

# One line per disturbance: index, kind, machine, seconds, end, end of the watched stretch.
t_start=$EPOCHREALTIME
next=$t_start
k=0
: >"$WORK/disturbances"
while :; do
  until_after $next 0
  past $t_start $seconds && break
  read -r kind secs <<<"${KINDS[RANDOM % ${#KINDS[@]}]}"
  on=${MACHINES[RANDOM % ${#MACHINES[@]}]}
  log "disturbance $k: $kind for $secs s on $on"
  began=$EPOCHREALTIME
  ended=$(disturb_for $on $kind $secs) || exit 1
  next=$(awk -v b=$began -v e=$ended -v p=$PERIOD -v q=$QUIET_AFTER \
    'BEGIN { n = b + p; if (n < e + q) n = e + q; printf "%.6f", n }')
  echo "$k $kind $on $secs $ended $next" >>"$WORK/disturbances"
  k=$((k + 1))
done

PROBLEMS=()
echo "---- stretches over 2 s without a reply after a disturbance ended"
while read -r k kind on secs ended upto; do
  worst=0
  for s in "${STREAMS[@]}"; do
    from=${s%.*} to=${s#*.}
    while IFS=+ read -r at len; do
      echo "disturbance $k ($kind for $secs s on $on): $from -> $to silent $len s from +$at s after its end"
      PROBLEMS+=("silence")
    done < <(silences $from $to $ended $upto 2)
    l=$(longest_silence $from $to $ended $upto)
    worst=$(awk -v a=$worst -v b=$l 'BEGIN { print (b > a ? b : a) }')
  done
  echo "$k $kind $on $secs $worst" >>"$WORK/recoveries"
done <"$WORK/disturbances"
[ ${#PROBLEMS[@]} = 0 ] && echo "none"

echo "---- disturbances (longest silence of any stream after the end)"
awk '{ printf "%3d  %-9s on %s for %2d s: %5.2f s\n", $1, $2, $3, $4, $5 }' "$WORK/recoveries"
cut -d' ' -f5 "$WORK/recoveries" | sort -n | awk '{ s[++n] = $1 } END {
  printf "%d disturbances; longest silence after the end: median %.2f s, worst %.2f s\n", n, s[int((n + 1) / 2)], s[n] }'

echo "---- memory (RSS, KiB) at the start and the end"
for n in "${MACHINES[@]}"; do
  if kill -0 ${DRV_PID[$n]} 2>/dev/null; then
    echo "$n: ${RSS0[$n]} -> $(rss $n)"
  else
    echo "$n: ${RSS0[$n]} -> driver gone"
    PROBLEMS+=("$n's driver ended")
  fi
done

echo "---- members at the end"
for n in "${MEMBERS[@]}"; do
  text=$(state $n | jq -r .session.status_text) || exit 1
  echo "$n: $text"
  [ "$text" = Verbunden ] || PROBLEMS+=("$n not Verbunden")
done
kill -0 $GAME 2>/dev/null || PROBLEMS+=("the stream a -> b ended early")
kill -0 $BULK 2>/dev/null || PROBLEMS+=("the transfer c -> h ended early")
echo "game stream a -> b: $(kill -0 $GAME 2>/dev/null && echo running || echo ended)," \
  "bulk c -> h: $(kill -0 $BULK 2>/dev/null && echo running || echo ended)," \
  "its rate over the last 10 s $(bulk_moved c h $(plus $EPOCHREALTIME -10) $EPOCHREALTIME) kbit/s"

[ ${#PROBLEMS[@]} = 0 ] || die "${#PROBLEMS[@]} problems (seed $seed)"
for s in "${STREAMS[@]}"; do unwatch ${s%.*} ${s#*.}; done
for n in a b c h; do stop_driver $n; done
log "PASS (seed $seed)"
