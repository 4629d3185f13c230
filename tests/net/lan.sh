# A network already joined, for the scenarios that disturb one: the first machine
# hosts, the others are members, all over one static peer table. Source after lib.sh.

declare -A KEY ID ADDR VIP
PEERS=

# start_lan HOST MEMBER...: machines 192.0.2.1, .2, … on the bridge; the host creates the
# network, every member joins with its code and reaches "Verbunden". Fills VIP with the
# tunnel addresses.
start_lan() {
  local n i=1 code
  make_switch
  for n in "$@"; do
    ADDR[$n]=192.0.2.$i
    i=$((i + 1))
    add_machine $n ${ADDR[$n]}
    KEY[$n]=$(new_key)
    ID[$n]=$(key_id "${KEY[$n]}")
    PEERS+="${PEERS:+,}${ID[$n]}@${ADDR[$n]}:7000"
    write_settings "$WORK/$n" "$n" "${KEY[$n]}"
  done
  for n in "$@"; do start_lan_driver $n; done
  ok $1 create_network '{"name":"Stresstest"}' >/dev/null
  wait_state $1 '.session.status == "online"'
  code=$(state $1 | jq -r .session.code)
  VIP[$1]=10.77.0.1
  for n in "${@:2}"; do ok $n join_network "$(jq -cn --arg c "$code" '{code:$c}')" >/dev/null; done
  for n in "${@:2}"; do
    wait_state $n '.session.status_text == "Verbunden"' 30
    VIP[$n]=$(state $n | jq -r .session.my_ip)
  done
}

# start_lan_driver NAME: (re)starts the machine's driver with the network's peer table.
start_lan_driver() { start_driver $1 CORVANE_BIND=${ADDR[$1]}:7000 CORVANE_PEERS=$PEERS --; }

# row NAME OTHER: NAME's snapshot row for OTHER, compact JSON (null if none).
row() { state $1 | jq -c --arg id "${ID[$2]}" '[.session.peers[]? | select(.id == $id)][0]'; }

# wait_path NAME OTHER PATH SECONDS: polls until NAME's row for OTHER shows PATH; prints how long it took.
wait_path() {
  local t0=$EPOCHREALTIME r
  while :; do
    r=$(row $1 $2) || exit 1
    [ "$(echo "$r" | jq -r .path)" = "$3" ] && { since "$t0"; return 0; }
    past "$t0" "$4" && die "$1: row for $2 never showed $3 within $4 s; last: $r"
    sleep 0.1
  done
}

# since T: seconds from EPOCHREALTIME value T to now, two decimals.
since() { awk -v a="$1" -v b="$EPOCHREALTIME" 'BEGIN { printf "%.2f\n", b - a }'; }
# past T SECONDS: more than SECONDS (whole) have gone by since EPOCHREALTIME value T.
past() { [ $((${EPOCHREALTIME/./} - ${1/./})) -gt $(($2 * 1000000)) ]; }
# at_most X LIMIT: X <= LIMIT, both decimal.
at_most() { awk -v x="$1" -v l="$2" 'BEGIN { exit !(x <= l) }'; }
# plus T SECONDS: the EPOCHREALTIME value SECONDS after T.
plus() { awk -v a="$1" -v s="$2" 'BEGIN { printf "%.6f\n", a + s }'; }
