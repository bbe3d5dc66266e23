#!/bin/sh
# A long fuzzing campaign: every libFuzzer target fuzz/fuzz_*.cpp (built with
# ASan and UBSan as scripts/ci_fuzz.sh builds them, after its check of every
# checked-in corpus input) runs for HOURS, all targets side by side on all
# cores. The growing corpora stay outside the repository, so a later run
# goes on where this one stopped; fuzz/corpus/ is only read, as the seeds.
#   scripts/fuzz_long.sh HOURS [TARGET...]   (HOURS may be a fraction: 0.25)
#   ZDR_FUZZ_DIR=~/.cache/zdr-fuzz           corpora, logs and findings
#   ZDR_FUZZ_WORKERS=<cpus / targets, >= 1>  processes per target
#   ZDR_FUZZ_CLOCK=wall                      or cpu: HOURS is processor time
#                                            per worker (for a shared machine
#                                            or a run under nice), stopped at
#   ZDR_FUZZ_WALL_HOURS=<4 x HOURS>          wall time at the latest
#   ZDR_FUZZ_TIMEOUT=<25, 300 with cpu>      seconds (wall) one input may take;
#                                            a niced run can wait long for a core
# At the end it prints per target: executions, processor seconds, executions
# per processor second (all workers together), coverage (libFuzzer's cov:
# and ft:), and every finding with the command that reproduces it. The exit
# status is 1 when there was a finding. To fold what a run found into the
# checked-in seeds, see the README.
set -e
if [ $# -lt 1 ]; then
  echo "usage: scripts/fuzz_long.sh HOURS [TARGET...]" >&2
  exit 2
fi
HOURS=$1
shift
cd "$(dirname "$0")/.."
ROOT=$(pwd)
SECS=$(awk -v h="$HOURS" 'BEGIN { s = int(h * 3600); if (s < 1) exit 1; print s }') || {
  echo "fuzz_long.sh: HOURS must be a positive number" >&2
  exit 2
}
CLOCK=${ZDR_FUZZ_CLOCK:-wall}
case "$CLOCK" in
  wall) WALL=$SECS ;;
  cpu) WALL=$(awk -v h="${ZDR_FUZZ_WALL_HOURS:-0}" -v s="$SECS" \
    'BEGIN { w = int(h * 3600); print w > 0 ? w : 4 * s }') ;;
  *) echo "fuzz_long.sh: ZDR_FUZZ_CLOCK is wall or cpu" >&2; exit 2 ;;
esac
TICK=$(getconf CLK_TCK)
if [ "$CLOCK" = cpu ]; then TIMEOUT=${ZDR_FUZZ_TIMEOUT:-300}; else TIMEOUT=${ZDR_FUZZ_TIMEOUT:-25}; fi
if [ $# -gt 0 ]; then
  TARGETS="$*"
else
  TARGETS=$(cd fuzz && ls fuzz_*.cpp | sed 's/\.cpp$//' | sed 's/^fuzz_//')
fi
BUILD=${BUILD_DIR:-build-fuzz}
case "$BUILD" in /*) ;; *) BUILD="$ROOT/$BUILD" ;; esac
DIR=${ZDR_FUZZ_DIR:-$HOME/.cache/zdr-fuzz}
case "$DIR" in /*) ;; *) DIR="$ROOT/$DIR" ;; esac  # the targets change directory
count=$(echo $TARGETS | wc -w)
WORKERS=${ZDR_FUZZ_WORKERS:-$(( $(nproc) / count ))}
[ "$WORKERS" -ge 1 ] || WORKERS=1

# Build, and every checked-in input once: a run starts from seeds that pass.
BUILD_DIR="$BUILD" ZDR_FUZZ_SECONDS=0 scripts/ci_fuzz.sh $TARGETS

RUN=$(date -u +%Y%m%dT%H%M%S)  # this run's findings go to findings/$RUN/
echo "fuzzing $SECS s ($CLOCK time) per worker, $WORKERS worker(s) per target, in $DIR"
PIDS=""
for t in $TARGETS; do
  mkdir -p "$DIR/$t/corpus" "$DIR/$t/findings/$RUN"
  rm -f "$DIR/$t"/log.* "$DIR/$t"/cpu.*
  if [ -d "fuzz/corpus/$t" ]; then cp -n "fuzz/corpus/$t/"* "$DIR/$t/corpus/" 2>/dev/null || true; fi
  w=1
  while [ "$w" -le "$WORKERS" ]; do
    # Workers of one target share its corpus folder and pick up each
    # other's new inputs from it.
    "$BUILD/fuzz_$t" -max_total_time="$WALL" -timeout="$TIMEOUT" -rss_limit_mb=2560 -reload=1 \
      -print_final_stats=1 -artifact_prefix="$DIR/$t/findings/$RUN/" "$DIR/$t/corpus" \
      > "$DIR/$t/log.$w" 2>&1 &
    PIDS="$PIDS $!:$DIR/$t/cpu.$w"
    w=$((w + 1))
  done
done
# Every 10 s: each worker's processor seconds so far (kept for the summary);
# with the cpu clock, a worker that has had its time is interrupted, which
# libFuzzer ends with its final figures.
running=1
while [ "$running" -ne 0 ]; do
  sleep 10
  running=0
  for entry in $PIDS; do
    pid=${entry%%:*}
    file=${entry#*:}
    stat=$(cat "/proc/$pid/stat" 2>/dev/null) || continue
    running=1
    cpu=$(echo "${stat##*)}" | awk -v t="$TICK" '{ print int(($12 + $13) / t) }')
    echo "$cpu" > "$file"
    if [ "$CLOCK" = cpu ] && [ "$cpu" -ge "$SECS" ]; then kill -INT "$pid" 2>/dev/null || true; fi
  done
done
wait || true

found=0
printf '%-12s %14s %8s %10s %8s %8s  %s\n' target executions cpu-s exec/s cov ft findings
for t in $TARGETS; do
  cpu=0
  for f in "$DIR/$t"/cpu.*; do cpu=$((cpu + $(cat "$f" 2>/dev/null || echo 0))); done
  [ "$cpu" -ge 1 ] || cpu=1
  execs=0
  cov=0
  ft=0
  for log in "$DIR/$t"/log.*; do
    n=$(grep -o 'stat::number_of_executed_units: *[0-9]*' "$log" | grep -o '[0-9]*$' || true)
    if [ -z "$n" ]; then  # stopped by a finding: its last status line
      n=$(grep -o '^#[0-9]*' "$log" | tail -n 1 | tr -d '#' || true)
    fi
    execs=$((execs + ${n:-0}))
    c=$(grep -o 'cov: [0-9]*' "$log" | tail -n 1 | grep -o '[0-9]*' || true)
    f=$(grep -o 'ft: [0-9]*' "$log" | tail -n 1 | grep -o '[0-9]*' || true)
    [ "${c:-0}" -gt "$cov" ] && cov=$c
    [ "${f:-0}" -gt "$ft" ] && ft=$f
  done
  # libFuzzer also keeps inputs slower than 10 s (slow-unit-*): no finding.
  n_found=$(ls "$DIR/$t/findings/$RUN" | grep -vc '^slow-unit-' || true)
  printf '%-12s %14s %8s %10s %8s %8s  %s\n' "$t" "$execs" "$cpu" "$((execs / cpu))" "$cov" "$ft" "$n_found"
  for log in "$DIR/$t"/log.*; do
    # A report that let the run go on leaves no input behind: its log is the finding.
    if "$ROOT/scripts/sanitizer_report.sh" "$log"; then
      found=1
      echo "  sanitizer report in $log"
    fi
  done
  for a in "$DIR/$t/findings/$RUN"/*; do
    [ -e "$a" ] || continue
    case "$a" in */slow-unit-*) echo "  slow input: $a"; continue ;; esac
    found=1
    echo "  finding: $a"
    echo "  reproduce: $BUILD/fuzz_$t $a"
  done
done
if [ "$found" -ne 0 ]; then
  echo "fuzzing found something; logs in $DIR/<target>/log.*"
  exit 1
fi
echo "fuzzing: no finding in $SECS s ($CLOCK time) per worker"
