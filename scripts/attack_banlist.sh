#!/bin/bash
# What a long ban list costs the tick: the real server with a ban list of
# 100,000 entries (90,000 addresses, 10,000 ranges; ATTACK_BANLIST_ENTRIES),
# one playing bot, and
# bursts of 30 clients connecting at once (a wrong build, so each is refused
# after its ban check and takes no slot). Between bursts the list is edited
# by hand (a line appended), so half the bursts arrive while the server reads
# the whole list again. Prints the server's tick work of the last minute
# (console `status`: median, 99th percentile, longest) and the longest gap
# in world updates the playing bot saw.
#   scripts/attack_banlist.sh        (ATTACK_BUILD: the build tree, default build/)
set -u
ROOT=$(cd "$(dirname "$0")/.." && pwd)
BUILD=${ATTACK_BUILD:-$ROOT/build}
PORT=${ATTACK_BANLIST_PORT:-41540}
CPU=${ZDR_ATTACK_CPU:-2}
BURSTS=${ATTACK_BANLIST_BURSTS:-6}
ENTRIES=${ATTACK_BANLIST_ENTRIES:-100000}  # a tenth of them ranges
for f in zdr_server zdr_bot; do [ -x "$BUILD/$f" ] || { echo "build first: $BUILD/$f missing"; exit 2; }; done

WORK=$(mktemp -d /tmp/zdr-attack-banlist.XXXXXX)
trap 'rm -rf "$WORK"' EXIT
cp "$BUILD/zdr_server" "$WORK/"
mkdir -p "$WORK/languages" "$WORK/vxl"
cp "$BUILD"/languages/*.bin "$WORK/languages/"
head -c 65536 /dev/urandom > "$WORK/client.exe"
head -c 65536 /dev/urandom > "$WORK/other.exe"
printf '[server]\nport = %s\nplayers = 32\ngamemode = ctf\nmaxperaddress = 0\n' "$PORT" > "$WORK/server_config.ini"
awk -v n="$ENTRIES" 'BEGIN {
  for (i = 0; i < n - int(n / 10); i++) printf "10.%d.%d.%d\t# player %d\n", int(i / 65536), int(i / 256) % 256, i % 256, i
  for (i = 0; i < int(n / 10); i++) printf "11.%d.%d.0/24 until=2099-01-01T00:00:00Z reason=range %d\n", int(i / 256), i % 256, i
}' > "$WORK/banlist.txt"

cd "$WORK" || exit 1
mkfifo console
taskset -c "$CPU" ./zdr_server < console > server.log 2>&1 &
SERVER=$!
exec 3> console
"$ROOT/scripts/wait_ready.sh" server.log "$PORT" "$SERVER" "the server" > /dev/null || exit 1
SECONDS_PLAYED=$((8 + BURSTS * 2))
"$BUILD/zdr_bot" --port "$PORT" --client-file client.exe --bots 1 --seconds "$SECONDS_PLAYED" --seed 5 > bot.txt 2>&1 &
BOT=$!
sleep 4
refused=0
for ((b = 0; b < BURSTS; b++)); do
  # Every other burst follows a hand edit: its connects wait for the new reading.
  if ((b % 2 == 1)); then echo "203.0.113.$b	# added by hand" >> banlist.txt; fi
  "$BUILD/zdr_bot" --port "$PORT" --client-file other.exe --bots 30 --seconds 1.5 --seed $((b + 9)) > "burst$b.txt" 2>&1
  refused=$((refused + $(grep -c 'wrong build' "burst$b.txt")))
  sleep 0.5
done
wait "$BOT"
echo status >&3
sleep 1
echo quit >&3
exec 3>&-
wait "$SERVER"
WORK_LINE=$(grep -o 'Tick work over the last minute: .*' server.log | tail -1)
LONGEST=$(echo "$WORK_LINE" | grep -o 'longest [0-9]* us' | grep -o '[0-9]*')
GAP=$(grep -o 'world update interval ms: .*' bot.txt | grep -o 'max [0-9.]*' | grep -o '[0-9.]*')
echo "ban list of $ENTRIES entries, $BURSTS bursts of 30 connects ($refused refused for their build, each after its ban check; every other burst after a hand edit)"
echo "  tick work: ${WORK_LINE#Tick work over the last minute: }"
echo "  longest tick work: $((${LONGEST:-0} / 1000)).$(((${LONGEST:-0} % 1000) / 100)) ms"
echo "  longest gap in world updates seen by a playing bot: ${GAP:-?} ms"
grep -E '^(result|disconnects)' bot.txt | sed 's/^/  bot: /'
