# Traffic through the tunnel with iperf3: a game-like UDP stream and bulk TCP.
# Every process runs inside a machine's namespace (in_bg), so the EXIT trap of lib.sh ends it.
# Source after lib.sh and lan.sh.

# serve NAME PORT: an iperf3 server on NAME's tunnel address; returns once it listens.
serve() {
  local i
  in_bg $1 "$WORK/iperf-server.$1.$2" iperf3 -s -B ${VIP[$1]} -p $2
  for i in $(seq 1 50); do
    nsx $1 ss -ltnH "sport = :$2" | grep -q . && return 0
    sleep 0.1
  done
  die "$1: iperf3 server on port $2 not listening"
}

# game FROM TO PORT SECONDS: 500 kbit/s of 200-byte UDP datagrams; the client's pid in $!.
game() {
  in_bg $1 "$WORK/iperf-game.$1.$2" iperf3 -c ${VIP[$2]} -p $3 -u -b 500k -l 200 -t $4
}

# bulk FROM TO PORT SECONDS [RATE]: a TCP transfer (RATE bits/s, unlimited by default) with
# a line every 0.5 s, each stamped with its arrival time; the client's pid in $!.
bulk() {
  in_bg $1 "$WORK/iperf-bulk.$1.$2" bash -c \
    'iperf3 -c "$0" -p "$1" -t "$2" -b "$3" -i 0.5 -f k --forceflush 2>&1 |
       while IFS= read -r l; do echo "$EPOCHREALTIME $l"; done' ${VIP[$2]} $3 $4 ${5:-0}
}

# bulk_moved FROM TO T0 T1: kbit/s of the TCP transfer's intervals reported within [T0, T1].
bulk_moved() {
  awk -v a="$3" -v b="$4" '$1 >= a && $1 <= b && / sec / && !/sender|receiver/ {
      for (i = 2; i < NF; i++) if ($(i + 1) == "Kbits/sec") { s += $i; n++ } }
    END { printf "%.0f\n", n ? s / n : 0 }' "$WORK/iperf-bulk.$1.$2"
}
