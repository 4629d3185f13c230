#!/usr/bin/env bash
# Closing corvane's window, on a virtual display, in a network namespace of its
# own. With a saved member network and a name the page starts that network by
# itself; the close request then hides the window at once, the network stops
# (its adapter goes) and the program ends with 0. Without a network the close
# ends the program at once.
# Usage: window_close.sh PATH/TO/corvane PATH/TO/x11-close PATH/TO/corvane-key-id
set -u -o pipefail
export PATH=$PATH:/usr/sbin:/sbin
SKIP=77
PROGRAM=${1:?usage}
CLOSE=${2:?usage}
KEY_ID=${3:?usage}
[ "$(id -u)" = 0 ] || { echo "SKIP: needs root for the network namespace"; exit $SKIP; }
for tool in Xvfb ip jq; do command -v $tool >/dev/null || { echo "SKIP: $tool missing"; exit $SKIP; }; done

WORK=$(mktemp -d /tmp/cvclose.$$.XXXXXX)
NS=cvw$$
PIDS=()
cleanup() {
  local p
  for p in "${PIDS[@]}"; do kill -TERM "$p" 2>/dev/null; done
  for p in "${PIDS[@]}"; do wait "$p" 2>/dev/null; done
  for p in $(ip netns pids $NS 2>/dev/null); do kill -KILL "$p" 2>/dev/null; done
  ip netns del $NS 2>/dev/null
  rm -rf "$WORK"
}
trap cleanup EXIT
die() { echo "FAIL: $*" >&2; for f in "$WORK"/*.log; do echo "--- $f" >&2; tail -n 20 "$f" >&2; done; exit 1; }

mkdir -p "$WORK/bin/Corvane-Daten" "$WORK/run"
chmod 700 "$WORK/run"
cp "$PROGRAM" "$WORK/bin/corvane"
export XDG_RUNTIME_DIR=$WORK/run NO_COLOR=1
ip netns add $NS || die "ip netns add"
ip -n $NS link set lo up

Xvfb -displayfd 1 -nolisten tcp -screen 0 1024x768x24 >"$WORK/display" 2>"$WORK/xvfb.log" &
PIDS+=($!)
for i in $(seq 1 50); do [ -s "$WORK/display" ] && break; sleep 0.1; done
[ -s "$WORK/display" ] || { echo "SKIP: Xvfb did not start"; exit $SKIP; }
export DISPLAY=:$(head -1 "$WORK/display")

# run_corvane LOG: the program in the namespace; its pid in CORVANE.
run_corvane() {
  ip netns exec $NS env CORVANE_DHT_BOOTSTRAP=none CORVANE_STUN=none CORVANE_TURN=none \
    "$WORK/bin/corvane" >"$WORK/$1" 2>&1 &
  CORVANE=$!
  PIDS+=($CORVANE)
}
# ends_within SECS: the program ends in time; its exit code in RC.
ends_within() {
  local i
  for i in $(seq 1 $(($1 * 10))); do kill -0 $CORVANE 2>/dev/null || break; sleep 0.1; done
  kill -0 $CORVANE 2>/dev/null && die "corvane still runs $1 s after the close request"
  wait $CORVANE
  RC=$?
}

echo "with a network running"
HOST=$("$KEY_ID" "$(od -An -N32 -tx1 /dev/urandom | tr -d ' \n')")
jq -n --arg h "$HOST" '{name:"Wim", secret_key:"", networks:[{role:"member", name:"Fern",
  host_id:$h, my_ip:null, members:[], last_used:1}]}' >"$WORK/bin/Corvane-Daten/corvane.json"
run_corvane running.log
for i in $(seq 1 300); do ip -n $NS link show Corvane >/dev/null 2>&1 && break; sleep 0.1; done
ip -n $NS link show Corvane >/dev/null 2>&1 || die "the page did not start the saved network"
seen=$("$CLOSE" Corvane) || die "no window to close"
[ "$seen" = hidden ] || [ "$seen" = gone ] || die "the window stayed on screen after the close request"
ends_within 15
[ $RC = 0 ] || die "corvane ended with $RC"
ip -n $NS link show Corvane >/dev/null 2>&1 && die "the adapter outlived the program"
ip netns exec $NS nft list ruleset 2>/dev/null | grep -qi corvane && die "the firewall rule outlived the program"

echo "without a network"
printf '{"name":"","secret_key":"","networks":[]}' >"$WORK/bin/Corvane-Daten/corvane.json"
run_corvane idle.log
"$CLOSE" Corvane >/dev/null || die "no window to close"
ends_within 5
[ $RC = 0 ] || die "corvane ended with $RC"
echo PASS
