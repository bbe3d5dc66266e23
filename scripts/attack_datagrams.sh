#!/bin/bash
# What a flood of small connectionless datagrams costs the real server and
# its players: 32 playing bots, first on their own, then while zdr_attack
# sends DATAGRAM_RATE datagrams a second (default 250,000: status queries,
# junk behind the query mark and short random bytes) from 256 loopback
# addresses of its own, which the server cannot tell from forged ones.
# Each run lasts 70 s; the flood runs from 8 s (every bot has joined) to the
# end, and the server's status at 69 s covers the minute from 9 s on, all of
# it under the flood. Prints the tick work (median, 99th percentile,
# longest) of each run, the bots' missed world updates and disconnects, and
# the datagrams the system dropped on ENet's socket and on all sockets. The honest run also
# aims status queries at one victim's address (with 40 helper addresses) and
# prints the amplification. The server runs pinned to one processor
# (ZDR_ATTACK_CPU, 2).
#   scripts/attack_datagrams.sh          (ATTACK_BUILD: a built tree, default build/)
set -u
ROOT=$(cd "$(dirname "$0")/.." && pwd)
BUILD=${ATTACK_BUILD:-$ROOT/build}
PORT=${ATTACK_DATAGRAM_PORT:-41520}
CPU=${ZDR_ATTACK_CPU:-2}
RATE=${DATAGRAM_RATE:-250000}
for f in zdr_server zdr_bot zdr_attack; do [ -x "$BUILD/$f" ] || { echo "build first: $BUILD/$f missing"; exit 2; }; done

# Datagrams the system dropped on ENet's socket of the port: the last
# column of /proc/net/udp, on the port's oldest socket (the queries' own
# socket is opened again whenever what waits there is dropped unread).
enet_socket_drops() {
  awk -v port="$(printf ':%04X' "$1")" '$2 ~ port"$" && (i == "" || $10 + 0 < i) {i = $10 + 0; d = $NF}
    END {print d + 0}' /proc/net/udp
}
# Datagrams the system dropped for want of room in any socket's buffer.
receive_buffer_errors() {
  awk '/^Udp:/ {if (!n) {for (i = 1; i <= NF; i++) if ($i == "RcvbufErrors") c = i; n = 1} else print $c}' /proc/net/snmp
}

# One run: $1 = "honest" or "flood".
run() {
  WORK=$(mktemp -d /tmp/zdr-attack-datagrams.XXXXXX)
  cp "$BUILD/zdr_server" "$WORK/"
  mkdir -p "$WORK/languages" "$WORK/vxl"
  cp "$BUILD"/languages/*.bin "$WORK/languages/"
  head -c 65536 /dev/urandom > "$WORK/client.exe"
  printf '[server]\nport = %s\nplayers = 32\ngamemode = ctf\n' "$PORT" > "$WORK/server_config.ini"
  (
    cd "$WORK" || exit 1
    mkfifo console
    taskset -c "$CPU" ./zdr_server < console > server.log 2>&1 &
    SERVER=$!
    exec 3> console
    sleep 3
    DROPS_BEFORE=$(enet_socket_drops "$PORT")
    FULL_BEFORE=$(receive_buffer_errors)
    "$BUILD/zdr_bot" --port "$PORT" --client-file client.exe --bots 32 --seconds 68 --seed 5 --warm 6 > bots.txt 2>&1 &
    BOTS=$!
    sleep 5
    if [ "$1" = flood ]; then
      "$BUILD/zdr_attack" --port "$PORT" --datagrams "$RATE" --sources 256 --seconds 62 > attack.txt 2>&1 &
      ATTACK=$!
      sleep 61
    else
      sleep 5
      "$BUILD/zdr_attack" --port "$PORT" --amplify 40 --seconds 20 > attack.txt 2>&1 &
      ATTACK=$!
      sleep 56
    fi
    echo status >&3
    sleep 1
    DROPS_AFTER=$(enet_socket_drops "$PORT")
    FULL_AFTER=$(receive_buffer_errors)
    TICKS=$(grep -o 'median [0-9]* us, 99th percentile [0-9]* us, longest [0-9]* us' server.log | tail -1)
    wait "$BOTS"
    wait "$ATTACK"
    echo quit >&3
    exec 3>&-
    wait "$SERVER"
    if [ "$1" = flood ]; then label="flood of $RATE datagrams a second, 32 bots"; else label="honest match, 32 bots"; fi
    echo "$label: tick work over the minute: ${TICKS:-not reported}"
    echo "  datagrams the system dropped on ENet's socket: $((DROPS_AFTER - DROPS_BEFORE));" \
      "on any socket for want of buffer room (the flood beyond what the queries' socket holds): $((FULL_AFTER - FULL_BEFORE))"
    sed 's/^/  /' attack.txt
    grep -E '^(world updates missed|world update interval|disconnects|result)' bots.txt | sed 's/^/  bots: /'
  )
  rm -rf "$WORK"
}

run honest
run flood
