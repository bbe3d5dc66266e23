#!/bin/bash
# Performance figures in one run:
#  1. the micro benchmarks (map, generator, floating pieces, movement, map transfer and
#     join cost against compress2, the range coder ours beside ENet's), then
#     delivery over ENet (joins, a map change, a far player), each paced as
#     the server does it and with everything handed to ENet at once;
#  2. an idle server's CPU use;
#  3. a load run of the real server with 32 playing bots, measured after the
#     joins (steady state): server CPU per tick, tick work from the console
#     command "status", peak resident memory, and the bots' report;
#  4. the same with 31 playing bots plus one that joins and leaves repeatedly.
#   scripts/bench.sh [LOAD_SECONDS] [IDLE_SECONDS]     (defaults 60 and 30)
# The server runs pinned to core BENCH_CPU (default 2), the bots to the cores
# BENCH_BOT_CPUS (default 3); the machine should otherwise be quiet there.
# Run it in a network namespace of its own when others use the same ports:
#   unshare -n sh -c 'ip link set lo up && scripts/bench.sh'
set -u
LOAD=${1:-60}
IDLE=${2:-30}
WARM=${BENCH_WARM:-15}
ROOT=$(cd "$(dirname "$0")/.." && pwd)
BUILD=${BENCH_BUILD:-$ROOT/build}
PORT=${BENCH_PORT:-34600}
CPU=${BENCH_CPU:-2}
BOT_CPUS=${BENCH_BOT_CPUS:-3}
HZ=$(getconf CLK_TCK)

echo "==== micro benchmarks"
taskset -c "$CPU" "$BUILD/zdr_bench" --benchmark_min_time=0.2 \
  --benchmark_filter=-'BM_(OneJoin|Joins32|MapChange32|FarPlayer)' 2>/dev/null || echo "(zdr_bench not built)"

echo "==== delivery over ENet on loopback (ports 34640..34649): paced against everything handed to ENet at once"
taskset -c "$CPU" "$BUILD/zdr_bench" --benchmark_filter='BM_(OneJoin|Joins32|MapChange32|FarPlayer)' 2>/dev/null \
  || echo "(zdr_bench not built)"

WORK=$(mktemp -d /tmp/zdr-bench.XXXXXX)
cp "$BUILD/zdr_server" "$WORK/"
mkdir -p "$WORK/languages" "$WORK/vxl"
cp "$BUILD"/languages/*.bin "$WORK/languages/"
head -c 65536 /dev/urandom > "$WORK/client.exe"
printf '[server]\nport = %s\nplayers = 32\nname = bench\n' "$PORT" > "$WORK/server_config.ini"
cd "$WORK"
mkfifo console
taskset -c "$CPU" ./zdr_server < console > server.log 2>&1 &
SERVER=$!
exec 3> console
sleep 3

cpu() { awk '{print $14 + $15}' "/proc/$SERVER/stat"; }

echo "==== idle server, ${IDLE} s"
c0=$(cpu); sleep "$IDLE"; c1=$(cpu)
awk -v c="$((c1 - c0))" -v hz="$HZ" -v s="$IDLE" 'BEGIN { printf "idle CPU: %.2f%% of one core\n", 100 * c / hz / s }'

# One load run: bots for WARM + LOAD seconds; the server's CPU is taken over
# the last LOAD seconds, and "status" (the last minute's tick work) then.
load_run() {
  taskset -c "$BOT_CPUS" "$BUILD/zdr_bot" --port "$PORT" --client-file client.exe --bots 32 "$@" \
    --seconds "$((WARM + LOAD + 2))" --seed 3 > bots.txt 2>/dev/null &
  local bots=$!
  sleep "$WARM"
  local c0 c1
  c0=$(cpu); sleep "$LOAD"; c1=$(cpu)
  local seen
  seen=$(wc -l < server.log)
  echo status >&3
  wait "$bots"
  awk -v c="$((c1 - c0))" -v hz="$HZ" -v s="$LOAD" \
    'BEGIN { printf "server CPU per tick: %.3f ms (%.1f%% of one core)\n", 1000 * c / hz / (s * 60), 100 * c / hz / s }'
  echo "peak resident memory: $(awk '/VmHWM/ {print $2, $3}' "/proc/$SERVER/status")"
  echo "---- server status"
  tail -n "+$((seen + 1))" server.log | grep -E "^(Players|Game mode|Score|Map|Tick work|Ticks in)" | tail -n 6
  echo "---- bots"
  cat bots.txt
}

echo "==== load, steady state: 32 playing bots, ${LOAD} s after ${WARM} s of joins"
load_run
sleep 3
echo "==== load with joins: 31 bots + 1 joining and leaving, ${LOAD} s after ${WARM} s"
load_run --churn
echo quit >&3
exec 3>&-
wait "$SERVER"
