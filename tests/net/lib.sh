# Helpers for the scenario scripts: namespaces on a bridge, one corvane-driver
# per namespace, requests and replies over the driver's stdin and stdout.
#
# Every name carries this shell's pid, so parallel runs do not meet; the EXIT
# trap ends the drivers this script started (by pid) and removes the namespaces.
# Addresses of 192.0.2.0/24 exist inside the namespaces only.

set -u -o pipefail
export PATH=$PATH:/usr/sbin:/sbin

SKIP=77
DRIVER=${1:?usage: $0 PATH/TO/corvane-driver}
[ -x "$DRIVER" ] || { echo "no driver at $DRIVER" >&2; exit 1; }
need_root() { [ "$(id -u)" = 0 ] || { echo "SKIP: needs root for network namespaces"; exit $SKIP; }; }
need_tools() {
  local t
  for t; do command -v $t >/dev/null || { echo "SKIP: $t missing"; exit $SKIP; }; done
}
KEY_ID=$(dirname "$DRIVER")/corvane-key-id
[ -x "$KEY_ID" ] || { echo "no corvane-key-id next to the driver" >&2; exit 1; }
for tool in jq; do
  command -v $tool >/dev/null || { echo "SKIP: $tool missing"; exit $SKIP; }
done

# For drivers that get no CORVANE_PEERS table: never the public defaults of the address lookup.
NO_DISCOVERY=(CORVANE_DHT_BOOTSTRAP=none CORVANE_STUN=none CORVANE_TURN=none)

TAG=$$
WORK=$(mktemp -d /tmp/cvnet.$TAG.XXXXXX)
SWITCH=cvsw$TAG
NAMESPACES=()
declare -A DRV_PID DRV_FD NS_OF MACHINE_IP KEY ID
T0=$EPOCHREALTIME

log() { awk -v a="$T0" -v b="$EPOCHREALTIME" -v m="$*" 'BEGIN { printf "[%6.2fs] %s\n", b - a, m }' >&2; }
die() {
  log "FAIL: $*"
  for n in "${!DRV_PID[@]}"; do
    echo "---- $n stderr (tail)" >&2; tail -n 30 "$WORK/$n.err" >&2
  done
  exit 1
}

cleanup() {
  local rc=$? n p i err
  trap - EXIT INT TERM
  for n in "${!DRV_PID[@]}"; do
    p=${DRV_PID[$n]}
    kill -TERM "$p" 2>/dev/null
  done
  for n in "${!DRV_PID[@]}"; do
    p=${DRV_PID[$n]}
    for i in $(seq 1 50); do kill -0 "$p" 2>/dev/null || break; sleep 0.1; done
    kill -KILL "$p" 2>/dev/null
    wait "$p" 2>/dev/null
  done
  # Programs a scenario left running in the namespaces end here; the shell's notes on them are noise.
  exec {err}>&2 2>/dev/null
  for ns in "${NAMESPACES[@]}"; do
    for p in $(ip netns pids "$ns" 2>/dev/null); do kill -KILL "$p" 2>/dev/null; done
    ip netns del "$ns" 2>/dev/null
  done
  if [ "${KEEP:-0}" = 1 ]; then echo "work dir kept: $WORK" >&$err; else rm -rf "$WORK"; fi
  exit $rc
}
trap cleanup EXIT
trap 'exit 130' INT TERM

# make_switch: a namespace holding one bridge that every machine plugs into.
make_switch() {
  need_root
  ip netns add $SWITCH || die "ip netns add $SWITCH"
  NAMESPACES+=($SWITCH)
  ip -n $SWITCH link add br0 type bridge || die "bridge"
  ip -n $SWITCH link set br0 up
  ip -n $SWITCH link set lo up
}

# add_machine NAME IP: a namespace cv<NAME><pid> with eth0 on the bridge.
add_machine() {
  local name=$1 addr=$2 ns=cv$1$TAG
  ip netns add $ns || die "ip netns add $ns"
  NAMESPACES+=($ns)
  NS_OF[$name]=$ns
  MACHINE_IP[$name]=$addr
  ip link add name eth0 netns $ns type veth peer name port$name netns $SWITCH || die "veth $name"
  ip -n $SWITCH link set dev port$name master br0 up
  ip -n $ns link set lo up
  ip -n $ns addr add $addr/24 dev eth0
  ip -n $ns link set eth0 up
  ip netns exec $ns sysctl -qw net.ipv6.conf.all.disable_ipv6=1 net.ipv6.conf.default.disable_ipv6=1
}

nsx() { local ns=${NS_OF[$1]}; shift; ip netns exec "$ns" "$@"; }

# new_key: a fresh Ed25519 seed (64 hex); key_id SEED: its endpoint id (64 hex).
new_key() { od -An -N32 -tx1 /dev/urandom | tr -d ' \n'; }
key_id() { "$KEY_ID" "$1"; }
# invite_code_of ID: "CV-" and the unpadded base32 of the id's 32 bytes, by coreutils alone.
invite_code_of() { printf "$(echo "$1" | sed 's/../\\x&/g')" | base32 -w0 | tr -d = | sed 's/^/CV-/'; }

# write_settings DIR NAME SEED: a settings file that fixes the installation's key.
write_settings() {
  mkdir -p "$1"
  jq -cn --arg n "$2" --arg k "$3" '{name:$n, secret_key:$k, networks:[]}' >"$1/corvane.json"
}

close_driver_inputs() {
  local fd
  for fd in "${DRV_FD[@]}"; do eval "exec $fd>&-"; done
}

# in_bg NAME OUTPUT PROGRAM [ARGS...]: runs a program in the background in the machine's
# namespace, output to OUTPUT; its pid in $!. It holds no driver's input open.
in_bg() {
  local ns=${NS_OF[$1]} out=$2
  shift 2
  (
    close_driver_inputs
    exec ip netns exec "$ns" "$@" >"$out" 2>&1
  ) &
}

# start_driver NAME [ENV=VALUE...] -- [program args]: driver in the machine's namespace,
# data folder $WORK/NAME, stdin from a fifo kept open in DRV_FD.
start_driver() {
  local name=$1; shift
  local envs=() fd
  while [ $# -gt 0 ] && [ "$1" != -- ]; do envs+=("$1"); shift; done
  [ $# -gt 0 ] && shift
  rm -f "$WORK/$name.in"
  mkfifo "$WORK/$name.in"
  local runner=()
  [ -n "${NS_OF[$name]:-}" ] && runner=(ip netns exec "${NS_OF[$name]}")
  # DRIVER_PREFIX_<NAME> (for example "gdb -batch -ex run -ex bt --args") wraps one driver;
  # DRIVER_<NAME> replaces it (for example Wine and the Windows driver).
  local prefix_var=DRIVER_PREFIX_$name driver_var=DRIVER_$name
  # The other drivers' input ends stay out of this one, so that closing them is their end of input.
  (
    close_driver_inputs
    exec "${runner[@]}" env SPDLOG_LEVEL=${SPDLOG_LEVEL:-info} "${envs[@]}" ${!prefix_var:-} \
      ${!driver_var:-"$DRIVER"} --data-dir "$WORK/$name" "$@" <"$WORK/$name.in" >"$WORK/$name.out" 2>"$WORK/$name.err"
  ) &
  DRV_PID[$name]=$!
  exec {fd}>"$WORK/$name.in"
  DRV_FD[$name]=$fd
  echo 1 >"$WORK/$name.next"
}

# send NAME CMD [ARGS_JSON]: sends one request without waiting; prints its id.
send() {
  local name=$1 cmd=$2 args=${3:-'{}'} id
  # Callers run this in $(...), so the counter lives in a file.
  id=$(<"$WORK/$name.next")
  echo $((id + 1)) >"$WORK/$name.next"
  jq -cn --argjson id "$id" --arg c "$cmd" --argjson a "$args" '{id:$id,cmd:$c,args:$a}' >&"${DRV_FD[$name]}"
  echo "$id"
}

# reply NAME ID: waits (30 s at most) for the reply line to request ID and prints it.
reply() {
  local name=$1 id=$2 line i
  # Looked for every 20 ms: the scenarios that time a change poll the state through this.
  for i in $(seq 1 1500); do
    line=$(grep -m1 "^{\"id\":$id," "$WORK/$name.out")
    [ -n "$line" ] && { echo "$line"; return 0; }
    sleep 0.02
  done
  die "$name: no reply to request $id within 30 s"
}

# req NAME CMD [ARGS_JSON]: sends one request and prints its reply line.
req() {
  local id
  id=$(send "$@") || exit 1
  reply "$1" "$id"
}

# ok NAME CMD [ARGS]: the request must succeed; prints the reply value.
ok() {
  local r
  r=$(req "$@") || exit 1
  echo "$r" | jq -e 'has("ok")' >/dev/null || die "$1 $2 $3 failed: $r"
  echo "$r" | jq -c '.ok'
}

# err NAME CMD ARGS: the request must fail; prints the error text.
err() {
  local r
  r=$(req "$@") || exit 1
  echo "$r" | jq -e 'has("err")' >/dev/null || die "$1 $2 $3 did not fail: $r"
  echo "$r" | jq -r '.err'
}

state() { ok "$1" get_state; }

# wait_state NAME JQ SECONDS: polls get_state until the jq test holds.
wait_state() {
  local name=$1 test=$2 secs=${3:-20} end s
  end=$(($(date +%s) + secs))
  while :; do
    s=$(state "$name") || exit 1
    echo "$s" | jq -e "$test" >/dev/null 2>&1 && return 0
    [ "$(date +%s)" -ge "$end" ] && die "$name: state never met $test; last: $s"
    sleep 0.2
  done
}

# stop_driver NAME: closes stdin (the window's close request) and expects exit 0 within 15 s.
stop_driver() {
  local name=$1 p=${DRV_PID[$1]} fd=${DRV_FD[$1]} i rc
  exec {fd}>&-
  for i in $(seq 1 150); do kill -0 "$p" 2>/dev/null || break; sleep 0.1; done
  kill -0 "$p" 2>/dev/null && die "$name did not exit after end of input"
  wait "$p"; rc=$?
  unset "DRV_PID[$name]"
  [ $rc = 0 ] || die "$name exited with $rc"
}

# no_adapter NAME: no "Corvane" interface and no nft rule naming it in the machine.
no_adapter() {
  nsx "$1" ip link show Corvane >/dev/null 2>&1 && die "$1: adapter Corvane still there"
  # grep reads the whole listing: with pipefail, a grep -q that stops early makes nft's SIGPIPE
  # the pipeline's result once a large firewall makes the listing outgrow the pipe.
  nsx "$1" nft list ruleset 2>/dev/null | grep -i corvane >/dev/null && die "$1: firewall rule still there"
  return 0
}
# has_adapter NAME: the adapter is there and, within 5 s of its address, the firewall rule too.
has_adapter() {
  local i
  nsx "$1" ip link show Corvane >/dev/null 2>&1 || die "$1: adapter Corvane missing"
  for i in $(seq 1 50); do
    nsx "$1" nft list ruleset 2>/dev/null | grep -i corvane >/dev/null && return 0
    sleep 0.1
  done
  die "$1: no firewall rule for the adapter"
}

# start_nodes NAME...: machines of add_machine get a fresh key each (KEY, ID), one address table
# of them all on port 7000, settings with the name NAME, and a driver each.
start_nodes() {
  local n peers=()
  for n in "$@"; do
    KEY[$n]=$(new_key)
    ID[$n]=$(key_id "${KEY[$n]}")
    peers+=("${ID[$n]}@${MACHINE_IP[$n]}:7000")
  done
  local table
  table=$(IFS=,; echo "${peers[*]}")
  for n in "$@"; do
    write_settings "$WORK/$n" "$n" "${KEY[$n]}"
    start_driver $n CORVANE_BIND=${MACHINE_IP[$n]}:7000 CORVANE_PEERS=$table --
  done
}

# host_with_members HOST NETWORK MEMBER...: HOST creates NETWORK, every MEMBER joins with its code
# and is connected; CODE holds the invite code.
host_with_members() {
  local host=$1 network=$2 n
  shift 2
  ok $host create_network "$(jq -cn --arg n "$network" '{name:$n}')" >/dev/null
  wait_state $host '.session.status == "online"'
  CODE=$(state $host | jq -r .session.code)
  for n in "$@"; do ok $n join_network "$(jq -cn --arg c "$CODE" '{code:$c}')" >/dev/null; done
  for n in "$@"; do wait_state $n '.session.status_text == "Verbunden"' 30; done
}
