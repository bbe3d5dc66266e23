#!/bin/bash
# Performance figures in one run:
#  1. the micro benchmarks (map, generator, floating pieces, movement, map transfer and
#     join cost against compress2, the range coder ours beside ENet's), then
#     delivery over ENet (joins, a map change, the console's timed map change, a far
#     player), each paced as the server does it and with everything handed to ENet at once;
#  2. an idle server's CPU use (nothing but the game port configured);
#  3. a load run of the real server with 32 playing bots, measured after the
#     joins (steady state): server CPU per tick, bytes on the wire, tick work from the
#     console command "status", peak resident memory, and the bots' report;
#  4. the same with 31 playing bots plus one that joins and leaves repeatedly;
#  5. density: BENCH_DENSITY servers (default 30) with 32 playing bots each, all
#     servers on the one core BENCH_CPU: each one's CPU and tick work, and the
#     matches that core holds.
#   scripts/bench.sh [LOAD_SECONDS] [IDLE_SECONDS]     (defaults 60 and 30)
# The server runs pinned to core BENCH_CPU (default 2), the bots to the cores
# BENCH_BOT_CPUS (default 3; for the density run BENCH_DENSITY_BOT_CPUS, default
# every core but BENCH_CPU); the machine should otherwise be quiet there.
# BENCH_BASE=DIR runs the server parts (2 to 5) for the build in DIR as well, each
# right after this build's, so that both are measured side by side in one run.
# BENCH_DENSITY=0 leaves the density run out, BENCH_MICRO=0 the benchmarks of part 1,
# BENCH_IDLE=0 the idle run and BENCH_LOAD=0 the two load runs.
# Run it in a network namespace of its own when others use the same ports:
#   unshare -n sh -c 'ip link set lo up && scripts/bench.sh'
set -u
LOAD=${1:-60}
IDLE=${2:-30}
WARM=${BENCH_WARM:-15}
ROOT=$(cd "$(dirname "$0")/.." && pwd)
BUILD=${BENCH_BUILD:-$ROOT/build}
BASE=${BENCH_BASE:-}
PORT=${BENCH_PORT:-34600}
CPU=${BENCH_CPU:-2}
BOT_CPUS=${BENCH_BOT_CPUS:-3}
DENSITY=${BENCH_DENSITY:-30}
DENSITY_SECONDS=${BENCH_DENSITY_SECONDS:-60}
ALL_BUT_CPU=$(seq 0 $(($(nproc) - 1)) | grep -vx "$CPU" | paste -sd, -)
DENSITY_BOT_CPUS=${BENCH_DENSITY_BOT_CPUS:-$ALL_BUT_CPU}
HZ=$(getconf CLK_TCK)
BUILDS=("$BUILD")
[ -n "$BASE" ] && BUILDS+=("$BASE")

if [ "${BENCH_MICRO:-1}" != 0 ]; then
echo "==== micro benchmarks"
taskset -c "$CPU" "$BUILD/zdr_bench" --benchmark_min_time=0.2 \
  --benchmark_filter=-'BM_(OneJoin|Joins32|MapChange32|TimedMapChange32|FarPlayer)' 2>/dev/null || echo "(zdr_bench not built)"

echo "==== delivery over ENet on loopback (ports 34640..34659): paced against everything handed to ENet at once"
for b in "${BUILDS[@]}"; do
  echo "---- $b"
  taskset -c "$CPU" "$b/zdr_bench" --benchmark_filter='BM_(OneJoin|Joins32|MapChange32|TimedMapChange32|FarPlayer)' \
    2>/dev/null | grep -E '^(BM_|Benchmark)' || echo "(zdr_bench not built)"
done
fi

# A working folder for a server of build $1 on port $2 (HTTP on port
# $2 + 1000 unless $3 is "quiet": then nothing but the game port).
prepare() {
  local w
  w=$(mktemp -d /tmp/zdr-bench.XXXXXX)
  cp "$1/zdr_server" "$w/"
  mkdir -p "$w/languages" "$w/vxl"
  cp "$1"/languages/*.bin "$w/languages/"
  cp "$CLIENT" "$w/client.exe"
  printf '[server]\nport = %s\nplayers = 32\nname = bench\n' "$2" > "$w/server_config.ini"
  [ "${3:-}" = quiet ] || printf 'http = 127.0.0.1:%s\n' "$(($2 + 1000))" >> "$w/server_config.ini"
  mkfifo "$w/console"
  echo "$w"
}

# A server of build $1 with nothing but its game port, idle for IDLE seconds.
idle_run() {
  local w pid c0 c1
  w=$(prepare "$1" "$PORT" quiet)
  cd "$w" || return
  taskset -c "$CPU" ./zdr_server < console > server.log 2>&1 &
  pid=$!
  STARTED+=("$pid")
  exec 3> console
  sleep 3
  echo "==== $1: idle server, ${IDLE} s"
  c0=$(cpu_ns "$pid"); sleep "$IDLE"; c1=$(cpu_ns "$pid")
  awk -v c="$((c1 - c0))" -v s="$IDLE" 'BEGIN { printf "idle CPU: %.3f%% of one core\n", 100 * c / 1e9 / s }'
  echo quit >&3
  exec 3>&-
  end_server "$pid"
  cd / && rm -rf "$w"
}

# Whatever ends the script (an error, Ctrl-C), no server it started stays.
STARTED=()
trap 'for p in "${STARTED[@]}"; do kill "$p" 2>/dev/null; done' EXIT

CLIENT=$(mktemp /tmp/zdr-bench-client.XXXXXX)
head -c 65536 /dev/urandom > "$CLIENT"

# Waits up to 10 s for a server told to quit; one that is still there then is ended.
end_server() {
  local k
  for ((k = 0; k < 100; k++)); do
    kill -0 "$1" 2>/dev/null || break
    sleep 0.1
  done
  kill "$1" 2>/dev/null
  wait "$1" 2>/dev/null
}

# Processor time of a process in nanoseconds, all its threads.
cpu_ns() { cat /proc/"$1"/task/*/schedstat 2>/dev/null | awk '{ n += $1 } END { printf "%.0f\n", n }'; }
# Bytes the game host has sent (ENet headers included), from /metrics.
sent_bytes() { curl -s "http://127.0.0.1:$1/metrics" | awk '/^zdr_bytes_sent_total/ { print $2 }'; }

# One load run against the server $1 (pid) on port $2, console on fd 3:
# bots for WARM + LOAD seconds, the server's CPU and bytes over the last LOAD
# seconds, and "status" (the last minute's tick work) then.
load_run() {
  local pid=$1 port=$2 log=$3
  shift 3
  taskset -c "$BOT_CPUS" "$BUILD/zdr_bot" --port "$port" --client-file "$CLIENT" --bots 32 "$@" \
    --seconds "$((WARM + LOAD + 2))" --seed 3 > bots.txt 2>/dev/null &
  local bots=$!
  sleep "$WARM"
  local c0 c1 b0 b1 seen
  c0=$(cpu_ns "$pid"); b0=$(sent_bytes $((port + 1000)))
  sleep "$LOAD"
  c1=$(cpu_ns "$pid"); b1=$(sent_bytes $((port + 1000)))
  seen=$(wc -l < "$log")
  echo status >&3
  wait "$bots"
  awk -v c="$((c1 - c0))" -v s="$LOAD" \
    'BEGIN { printf "server CPU per tick: %.3f ms (%.2f%% of one core)\n", c / 1e6 / (s * 60), 100 * c / 1e9 / s }'
  awk -v b0="${b0:-0}" -v b1="${b1:-0}" -v s="$LOAD" 'BEGIN { printf "bytes on the wire: %.1f KB/s\n", (b1 - b0) / 1000 / s }'
  echo "peak resident memory: $(awk '/VmHWM/ {print $2, $3}' "/proc/$pid/status")"
  echo "---- server status"
  tail -n "+$((seen + 1))" "$log" | grep -E "^(Players|Game mode|Score|Map|Tick work|Ticks in)" | tail -n 6
  echo "---- bots"
  cat bots.txt
}

# The two load runs against one server of build $1 (HTTP on for /metrics).
server_runs() {
  local w pid
  w=$(prepare "$1" "$PORT")
  cd "$w" || return
  taskset -c "$CPU" ./zdr_server < console > server.log 2>&1 &
  pid=$!
  STARTED+=("$pid")
  exec 3> console
  sleep 3
  echo "==== $1: load, steady state: 32 playing bots, ${LOAD} s after ${WARM} s of joins"
  load_run "$pid" "$PORT" server.log
  sleep 3
  echo "==== $1: load with joins: 31 bots + 1 joining and leaving, ${LOAD} s after ${WARM} s"
  load_run "$pid" "$PORT" server.log --churn
  echo quit >&3
  exec 3>&-
  end_server "$pid"
  cd / && rm -rf "$w"
}

# DENSITY servers of build $1 on core CPU, 32 bots each on DENSITY_BOT_CPUS.
density_run() {
  local n=$DENSITY i
  local -a dirs pids bots c0 c1
  echo "==== $1: density: $n servers with 32 playing bots each, all on core $CPU, ${DENSITY_SECONDS} s after ${WARM} s"
  for ((i = 0; i < n; i++)); do
    dirs[i]=$(prepare "$1" $((PORT + 10 + i)))
    (cd "${dirs[i]}" && exec taskset -c "$CPU" ./zdr_server < console > server.log 2>&1) &
    pids[i]=$!
    STARTED+=("${pids[i]}")
    eval "exec $((10 + i))> ${dirs[i]}/console"
  done
  sleep 3
  for ((i = 0; i < n; i++)); do
    taskset -c "$DENSITY_BOT_CPUS" "$BUILD/zdr_bot" --port $((PORT + 10 + i)) --client-file "$CLIENT" --bots 32 \
      --seconds "$((WARM + DENSITY_SECONDS + 2))" --seed $((3 + i)) > "${dirs[i]}/bots.txt" 2>/dev/null &
    bots[i]=$!
  done
  sleep "$WARM"
  for ((i = 0; i < n; i++)); do c0[i]=$(cpu_ns "${pids[i]}"); done
  sleep "$DENSITY_SECONDS"
  for ((i = 0; i < n; i++)); do c1[i]=$(cpu_ns "${pids[i]}"); done
  for ((i = 0; i < n; i++)); do echo status >&$((10 + i)); done
  for ((i = 0; i < n; i++)); do wait "${bots[i]}"; done
  sleep 1
  local total=0 worst=0 over=0
  for ((i = 0; i < n; i++)); do
    local p99 cpu
    p99=$(grep -E '^Tick work' "${dirs[i]}/server.log" | tail -n 1 | sed -E 's/.*percentile ([0-9]+) us.*/\1/')
    cpu=$(awk -v c="$((${c1[i]:-0} - ${c0[i]:-0}))" -v s="$DENSITY_SECONDS" 'BEGIN { printf "%.2f", 100 * c / 1e9 / s }')
    printf 'match %2d: CPU %5s%% of the core, tick work p99 %s us\n' "$i" "$cpu" "${p99:-?}"
    total=$(awk -v a="$total" -v b="$cpu" 'BEGIN { print a + b }')
    [ -n "$p99" ] && [ "$p99" -gt "$worst" ] && worst=$p99
    [ -n "$p99" ] && [ "$p99" -gt 2000 ] && over=$((over + 1))
  done
  awk -v t="$total" -v n="$n" -v w="$worst" -v o="$over" 'BEGIN {
    printf "density: %d matches used %.1f%% of the core (%.2f%% each); worst tick p99 %d us; %d over 2 ms\n", n, t, t / n, w, o
    if (t > 0) printf "matches per core at this cost: %.0f\n", n * 100 / t }'
  for ((i = 0; i < n; i++)); do
    echo quit >&$((10 + i))
    eval "exec $((10 + i))>&-"
  done
  for ((i = 0; i < n; i++)); do end_server "${pids[i]}"; rm -rf "${dirs[i]}"; done
  sleep 2  # the ports are free again before another run
}

if [ "${BENCH_IDLE:-1}" != 0 ]; then for b in "${BUILDS[@]}"; do idle_run "$b"; done; fi
if [ "${BENCH_LOAD:-1}" != 0 ]; then for b in "${BUILDS[@]}"; do server_runs "$b"; done; fi
if [ "$DENSITY" -gt 0 ]; then
  for b in "${BUILDS[@]}"; do density_run "$b"; done
fi
rm -f "$CLIENT"
