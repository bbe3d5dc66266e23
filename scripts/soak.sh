#!/bin/bash
# Soak test of the real server: bots that play, bots that send garbage, bots
# that connect and disconnect rapidly, and timed map changes, for a while.
# At the end the server must still serve a fresh client a good map, its
# memory must not have grown beyond its steady state, and the ban and admin
# lists must be well-formed.
#   scripts/soak.sh [MINUTES]      (default 10; needs a built tree in build/)
set -u
MINUTES=${1:-10}
SECONDS_TOTAL=$((MINUTES * 60))
ROOT=$(cd "$(dirname "$0")/.." && pwd)
BUILD=$ROOT/build
PORT=${SOAK_PORT:-34500}
WORK=$(mktemp -d /tmp/zdr-soak.XXXXXX)
fail() { echo "SOAK FAILED: $*"; kill "$SERVER" 2>/dev/null; exit 1; }

for f in zdr_server zdr_bot; do [ -x "$BUILD/$f" ] || { echo "build first: $BUILD/$f missing"; exit 2; }; done
cp "$BUILD/zdr_server" "$WORK/"
mkdir -p "$WORK/languages" "$WORK/vxl"
cp "$BUILD"/languages/*.bin "$WORK/languages/"
head -c 65536 /dev/urandom > "$WORK/client.exe"
cat > "$WORK/server_config.ini" <<INI
[server]
port = $PORT
players = 32
gamemode = ctf
name = soak
INI
cd "$WORK"
mkfifo console
./zdr_server < console > server.log 2>&1 &
SERVER=$!
exec 3> console   # keeps the console open; commands are written to fd 3
sleep 3
kill -0 "$SERVER" 2>/dev/null || fail "server did not start"

rss() { awk '/VmRSS/ {print $2}' "/proc/$SERVER/status"; }
hwm() { awk '/VmHWM/ {print $2}' "/proc/$SERVER/status"; }

"$BUILD/zdr_bot" --port "$PORT" --client-file client.exe --bots 20 --churn --garbage 4 --flap 4 \
  --seconds "$SECONDS_TOTAL" --seed 7 > bots.txt 2> bots.status &
BOTS=$!
sleep 30
RSS_START=$(rss)
# A timed map change every two minutes while everybody plays.
elapsed=30
while [ $elapsed -lt "$SECONDS_TOTAL" ]; do
  sleep 10; elapsed=$((elapsed + 10))
  kill -0 "$SERVER" 2>/dev/null || fail "server died after ${elapsed}s"
  if [ $((elapsed % 120)) -eq 0 ]; then echo "map reset" >&3; fi
done
wait "$BOTS"; BOTS_STATUS=$?
RSS_END=$(rss)
[ "$BOTS_STATUS" -eq 0 ] || { cat bots.txt; fail "the bots reported a failure (status $BOTS_STATUS)"; }
kill -0 "$SERVER" 2>/dev/null || fail "server died"

# A fresh client gets a map that passes the loader's checks.
"$BUILD/zdr_bot" --port "$PORT" --client-file client.exe --bots 1 --seconds 8 --seed 99 > fresh.txt 2>/dev/null \
  || { cat fresh.txt; fail "fresh client failed"; }
grep -q "1 good, 0 bad" fresh.txt || fail "fresh client's map was not good"

for list in banlist.txt adminlist.txt; do
  [ -f "$list" ] || continue
  if grep -v '^$' "$list" | grep -Ev '^[0-9]{1,3}(\.[0-9]{1,3}){3}	# ' >/dev/null; then
    fail "$list is malformed"
  fi
done

PEAK=$(hwm)
echo quit >&3
exec 3>&-
wait "$SERVER"; STATUS=$?
echo "---- bots"; cat bots.txt
echo "---- soak: ${MINUTES} min, server exit status $STATUS"
echo "resident memory after 30 s: ${RSS_START} KiB, at the end: ${RSS_END} KiB, peak ${PEAK} KiB"
# Growth beyond steady state: allow 16 MiB of slack for ENet's queues.
if [ $((RSS_END - RSS_START)) -gt 16384 ]; then fail "memory grew from $RSS_START to $RSS_END KiB"; fi
[ "$STATUS" -eq 0 ] || fail "server exit status $STATUS"
echo "SOAK PASSED (work folder $WORK)"
