#!/bin/bash
# Performance figures in one run:
#  1. the micro benchmarks (map, generator, floating pieces, movement, map transfer);
#  2. a load run of the real server with 31 playing bots plus one that joins
#     and leaves repeatedly: server CPU per tick, tick work from the console
#     command "status", peak resident memory, and the bots' report;
#  3. an idle server's CPU use.
#   scripts/bench.sh [LOAD_SECONDS] [IDLE_SECONDS]     (defaults 60 and 30)
set -u
LOAD=${1:-60}
IDLE=${2:-30}
ROOT=$(cd "$(dirname "$0")/.." && pwd)
BUILD=$ROOT/build
PORT=${BENCH_PORT:-34600}
HZ=$(getconf CLK_TCK)

echo "==== micro benchmarks"
"$BUILD/zdr_bench" --benchmark_min_time=0.2 2>/dev/null || echo "(zdr_bench not built)"

WORK=$(mktemp -d /tmp/zdr-bench.XXXXXX)
cp "$BUILD/zdr_server" "$WORK/"
mkdir -p "$WORK/languages" "$WORK/vxl"
cp "$BUILD"/languages/*.bin "$WORK/languages/"
head -c 65536 /dev/urandom > "$WORK/client.exe"
printf '[server]\nport = %s\nplayers = 32\nname = bench\n' "$PORT" > "$WORK/server_config.ini"
cd "$WORK"
mkfifo console
./zdr_server < console > server.log 2>&1 &
SERVER=$!
exec 3> console
sleep 3

cpu() { awk '{print $14 + $15}' "/proc/$SERVER/stat"; }

echo "==== idle server, ${IDLE} s"
c0=$(cpu); sleep "$IDLE"; c1=$(cpu)
awk -v c="$((c1 - c0))" -v hz="$HZ" -v s="$IDLE" 'BEGIN { printf "idle CPU: %.2f%% of one core\n", 100 * c / hz / s }'

echo "==== load: 31 bots + 1 joining and leaving, ${LOAD} s"
c0=$(cpu)
"$BUILD/zdr_bot" --port "$PORT" --client-file client.exe --bots 32 --churn --seconds "$LOAD" --seed 3 \
  > bots.txt 2>/dev/null
c1=$(cpu)
echo status >&3
sleep 1
awk -v c="$((c1 - c0))" -v hz="$HZ" -v s="$LOAD" \
  'BEGIN { printf "server CPU per tick: %.3f ms (%.1f%% of one core)\n", 1000 * c / hz / (s * 60), 100 * c / hz / s }'
echo "peak resident memory: $(awk '/VmHWM/ {print $2, $3}' "/proc/$SERVER/status")"
echo "---- server status"
grep -E "^(Players|Game mode|Score|Map|Tick work|Ticks in)" server.log | tail -n 6
echo "---- bots"
cat bots.txt
echo quit >&3
exec 3>&-
wait "$SERVER"
