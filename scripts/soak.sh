#!/bin/bash
# Soak test of the real server, for a while: 24 playing bots (bot 0 of them
# joining and leaving over and over), bots that send garbage, bots that
# connect and disconnect rapidly, a client that keeps coming back (a fresh
# zdr_bot run of 20 s, again and again), a map change every two minutes,
# status queries (zdr_query) every 5 s, and scrapes of /metrics and of the
# status page every 10 s.
# It fails when the server dies or does not quit cleanly, when the bots or a
# returning client report a drop or a bad map, when a query or a scrape goes
# unanswered, when a fresh client at the end gets no good map, when
# banlist.txt or adminlist.txt is malformed, or when resident memory after
# the tenth map change (the last one, in a soak too short for ten) is more
# than 20 % above what it was after the first. Resident memory is read from
# /proc/PID/status (VmRSS) a few seconds after each change.
#   scripts/soak.sh [MINUTES]      (default 30, at least 3; needs a built tree in build/)
# SOAK_PORT (default 34500) is the game port, SOAK_HTTP_PORT (default one
# above) the status page's. Run it in a network namespace of its own when
# other servers may use them:
#   unshare -n sh -c 'ip link set lo up && scripts/soak.sh'
set -u
MINUTES=${1:-30}
case $MINUTES in '' | *[!0-9]*) echo "usage: scripts/soak.sh [MINUTES]"; exit 2 ;; esac
[ "$MINUTES" -ge 3 ] || { echo "soak.sh: at least 3 minutes (the first map change is at 2)"; exit 2; }
SECONDS_TOTAL=$((MINUTES * 60))
ROOT=$(cd "$(dirname "$0")/.." && pwd)
BUILD=$ROOT/build
PORT=${SOAK_PORT:-34500}
HTTP_PORT=${SOAK_HTTP_PORT:-$((PORT + 1))}
WORK=$(mktemp -d /tmp/zdr-soak.XXXXXX)
SERVER=""
HELPERS=""
fail() {
  echo "SOAK FAILED: $*"
  for p in $HELPERS $SERVER; do kill "$p" 2>/dev/null; done
  echo "(work folder $WORK)"
  exit 1
}

for f in zdr_server zdr_bot zdr_query; do [ -x "$BUILD/$f" ] || { echo "build first: $BUILD/$f missing"; exit 2; }; done
command -v curl >/dev/null || { echo "soak.sh needs curl"; exit 2; }
# The binaries run from copies, so that a build meanwhile cannot touch them.
cp "$BUILD/zdr_server" "$BUILD/zdr_bot" "$BUILD/zdr_query" "$WORK/"
mkdir -p "$WORK/languages" "$WORK/vxl"
cp "$BUILD"/languages/*.bin "$WORK/languages/"
head -c 65536 /dev/urandom > "$WORK/client.exe"
cat > "$WORK/server_config.ini" <<INI
[server]
port = $PORT
players = 32
gamemode = ctf
name = soak
http = 127.0.0.1:$HTTP_PORT
INI
cd "$WORK"
mkfifo console
./zdr_server < console > server.log 2>&1 &
SERVER=$!
exec 3> console   # keeps the console open; commands are written to fd 3
for _ in $(seq 1 60); do grep -q '^ready port=' server.log && break; sleep 0.5; done
grep -q '^ready port=' server.log || fail "server did not start"

rss() { awk '/VmRSS/ {print $2}' "/proc/$SERVER/status"; }
hwm() { awk '/VmHWM/ {print $2}' "/proc/$SERVER/status"; }
changes() { grep -c '^Now playing ' server.log; }

START=$(date +%s)
END=$((START + SECONDS_TOTAL))
./zdr_bot --port "$PORT" --client-file client.exe --bots 24 --churn --garbage 2 --flap 2 \
  --seconds "$SECONDS_TOTAL" --seed 7 > bots.txt 2> bots.status &
BOTS=$!
HELPERS="$BOTS"

# The returning client: each run must end well with every map it got good.
(
  n=0
  while [ $(($(date +%s) + 25)) -lt "$END" ]; do
    n=$((n + 1))
    ./zdr_bot --port "$PORT" --client-file client.exe --bots 1 --seconds 20 --seed $((100 + n)) \
      > "rejoin.$n.txt" 2>/dev/null
    status=$?
    if [ $status -eq 0 ] && grep -Eq '^maps checked: [1-9][0-9]* good, 0 bad' "rejoin.$n.txt"; then
      echo "ok" >> rejoins.txt
    else
      echo "run $n failed (status $status)" >> rejoins.txt
    fi
    sleep 2
  done
) &
REJOIN=$!
HELPERS="$HELPERS $REJOIN"

QUERIES_OK=0; QUERIES_FAILED=0; SCRAPES_OK=0; SCRAPES_FAILED=0
RSS_AFTER=()   # KiB after each map change, in order
seen=0
elapsed=0
while [ "$(date +%s)" -lt "$END" ]; do
  sleep 5
  elapsed=$(($(date +%s) - START))
  kill -0 "$SERVER" 2>/dev/null || fail "server died after ${elapsed}s"
  if ./zdr_query "127.0.0.1:$PORT" > query.txt 2>&1 && grep -q '^players: ' query.txt; then
    QUERIES_OK=$((QUERIES_OK + 1))
  else
    QUERIES_FAILED=$((QUERIES_FAILED + 1)); cp query.txt "query.failed.$QUERIES_FAILED.txt"
  fi
  if [ $(((elapsed / 5) % 2)) -eq 0 ]; then
    if curl -sf --max-time 5 "http://127.0.0.1:$HTTP_PORT/metrics" | grep -q '^zdr_' &&
       curl -sf --max-time 5 "http://127.0.0.1:$HTTP_PORT/" | grep -qi '<html'; then
      SCRAPES_OK=$((SCRAPES_OK + 1))
    else
      SCRAPES_FAILED=$((SCRAPES_FAILED + 1))
    fi
  fi
  # A change seen since the last look: its memory, the old map freed by now.
  now=$(changes)
  if [ "$now" -gt "$seen" ]; then
    seen=$now
    sleep 2
    RSS_AFTER+=("$(rss)")
    echo "map change ${#RSS_AFTER[@]} at ${elapsed}s: resident ${RSS_AFTER[-1]} KiB"
  fi
  # The next change two minutes after the last was asked for (it takes 10 s).
  if [ $((elapsed / 120)) -gt "${ASKED:-0}" ] && [ $((elapsed + 30)) -lt "$SECONDS_TOTAL" ]; then
    ASKED=$((elapsed / 120))
    echo "map reset" >&3
  fi
done
wait "$BOTS"; BOTS_STATUS=$?
wait "$REJOIN"
HELPERS=""
RSS_END=$(rss)
kill -0 "$SERVER" 2>/dev/null || fail "server died"
[ "$BOTS_STATUS" -eq 0 ] || { cat bots.txt; fail "the bots reported a failure (status $BOTS_STATUS)"; }
REJOINS_OK=$(grep -c '^ok$' rejoins.txt 2>/dev/null); REJOINS_FAILED=$(grep -vc '^ok$' rejoins.txt 2>/dev/null)
REJOINS_OK=${REJOINS_OK:-0}; REJOINS_FAILED=${REJOINS_FAILED:-0}

# A fresh client gets a map that passes the loader's checks.
./zdr_bot --port "$PORT" --client-file client.exe --bots 1 --seconds 8 --seed 99 > fresh.txt 2>/dev/null \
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
SERVER=""
echo "---- bots"; cat bots.txt
echo "---- soak: ${MINUTES} min, server exit status $STATUS"
echo "map changes: ${#RSS_AFTER[@]}; resident memory after each (KiB): ${RSS_AFTER[*]}"
echo "resident memory at the end: ${RSS_END} KiB, peak ${PEAK} KiB"
echo "status queries: $QUERIES_OK answered, $QUERIES_FAILED not"
echo "scrapes of /metrics and the status page: $SCRAPES_OK answered, $SCRAPES_FAILED not"
echo "returning client: $REJOINS_OK runs well, $REJOINS_FAILED not"
[ "$STATUS" -eq 0 ] || fail "server exit status $STATUS"
[ "${#RSS_AFTER[@]}" -ge 1 ] || fail "no map change happened"
# Flat memory: the tenth change (or the last) against the first.
K=10; [ "${#RSS_AFTER[@]}" -lt $K ] && K=${#RSS_AFTER[@]}
FIRST=${RSS_AFTER[0]}; TENTH=${RSS_AFTER[$((K - 1))]}
echo "resident memory after map change $K: $TENTH KiB, after the first: $FIRST KiB ($(( (TENTH - FIRST) * 100 / FIRST )) %)"
[ $((TENTH * 100)) -le $((FIRST * 120)) ] || fail "memory grew from $FIRST KiB after the first map change to $TENTH KiB after change $K"
[ "$QUERIES_FAILED" -eq 0 ] || fail "$QUERIES_FAILED status queries went unanswered"
[ "$SCRAPES_FAILED" -eq 0 ] || fail "$SCRAPES_FAILED scrapes went unanswered"
[ "$REJOINS_OK" -ge 1 ] && [ "$REJOINS_FAILED" -eq 0 ] || fail "the returning client failed (rejoins.txt)"
echo "SOAK PASSED (work folder $WORK)"
