#!/bin/bash
# What the flood attack costs the real server, against an honest match of the
# same size: 8 playing bots, then the same 8 bots while one more client joins
# and sends 10,000 reliable InputData at once and STALLED further
# connections of the same attacker take the map and stop acknowledging.
# Each run lasts 70 s; the attack starts 6 s in, after every bot has joined,
# and the server's status at 68 s covers the minute from 8 s on (joins left
# out, the whole attack in). Prints the longest tick and the resident memory
# of each run. The server runs pinned to one processor (ZDR_ATTACK_CPU, 2).
#   scripts/attack.sh [STALLED...]      (default: 2 20; needs a built tree in build/)
# After the relay flood, every further attack in scripts/attack_*.sh runs in
# turn with the same build (ATTACK_BUILD) and prints its own figures;
# ATTACK_PARTS=0 leaves them out.
set -u
ROOT=$(cd "$(dirname "$0")/.." && pwd)
BUILD=${ATTACK_BUILD:-$ROOT/build}  # a tree with zdr_server, zdr_bot, zdr_attack, languages/
PORT=${ATTACK_PORT:-34560}
CPU=${ZDR_ATTACK_CPU:-2}
STALLED_LIST=${*:-2 20}
for f in zdr_server zdr_bot zdr_attack; do [ -x "$BUILD/$f" ] || { echo "build first: $BUILD/$f missing"; exit 2; }; done

# One run: $1 = stalled connections, or "honest" for none and no flood.
run() {
  WORK=$(mktemp -d /tmp/zdr-attack.XXXXXX)
  cp "$BUILD/zdr_server" "$WORK/"
  mkdir -p "$WORK/languages" "$WORK/vxl"
  cp "$BUILD"/languages/*.bin "$WORK/languages/"
  head -c 65536 /dev/urandom > "$WORK/client.exe"
  # The attacker's connections all come from one address: without a
  # per-address limit every stalled one takes a slot and its map, which is
  # what this measures (the default limit would end all but the first four).
  printf '[server]\nport = %s\nplayers = 32\ngamemode = ctf\nmaxperaddress = 0\n' "$PORT" > "$WORK/server_config.ini"
  (
    cd "$WORK" || exit 1
    mkfifo console
    taskset -c "$CPU" ./zdr_server < console > server.log 2>&1 &
    SERVER=$!
    exec 3> console
    sleep 3
    "$BUILD/zdr_bot" --port "$PORT" --client-file client.exe --bots 8 --seconds 68 --seed 3 > bots.txt 2>&1 &
    BOTS=$!
    sleep 6
    if [ "$1" != honest ]; then
      "$BUILD/zdr_attack" --port "$PORT" --client-file client.exe --flood 10000 --stalled "$1" \
        --seconds 40 > attack.txt 2>&1 &
    fi
    sleep 59
    echo status >&3
    sleep 1
    RSS=$(awk '/VmRSS/ {print $2}' "/proc/$SERVER/status")
    HWM=$(awk '/VmHWM/ {print $2}' "/proc/$SERVER/status")
    LONGEST=$(grep -o 'longest [0-9]* us' server.log | tail -1 | grep -o '[0-9]*')
    wait "$BOTS"
    echo quit >&3
    exec 3>&-
    wait "$SERVER"
    if [ "$1" = honest ]; then label="honest match, 8 bots"; else label="attack, $1 stalled"; fi
    echo "$label: longest tick $((LONGEST / 1000)).$(((LONGEST % 1000) / 100)) ms, resident ${RSS} KiB, peak ${HWM} KiB"
    [ -f attack.txt ] && sed 's/^/  /' attack.txt
    grep -E '^(result|disconnects)' bots.txt | sed 's/^/  bots: /'
  )
  rm -rf "$WORK"
}

run honest
for n in $STALLED_LIST; do run "$n"; done

if [ "${ATTACK_PARTS:-1}" != 0 ]; then
  for part in "$ROOT"/scripts/attack_*.sh; do
    [ -x "$part" ] || continue
    echo "==== $(basename "$part" .sh)"
    ATTACK_BUILD=$BUILD "$part"
  done
fi
