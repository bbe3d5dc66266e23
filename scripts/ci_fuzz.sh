#!/bin/sh
# CI: builds the libFuzzer targets fuzz/fuzz_*.cpp with clang (tree
# build-fuzz/) and runs each for a bounded time from a scratch copy of its
# seed corpus fuzz/corpus/<target>/ (the checked-in corpus is never written).
# Any crash, sanitizer report, broken invariant, leak or hang fails the run;
# the input that caused it is kept under the scratch folder and printed.
# Before the timed runs, every input of every checked-in corpus runs once
# (a fast, deterministic regression check: a past finding stays fixed).
#   scripts/ci_fuzz.sh [TARGET...]        (default: every target)
#   ZDR_FUZZ_SECONDS=30                   time per target (0: build and the
#                                         corpus check only)
#   ZDR_FUZZ_JOBS=<cpus>                  targets run at the same time
set -e
cd "$(dirname "$0")/.."
ROOT=$(pwd)
./setup.sh
# clang and its runtime libraries (libFuzzer, the sanitizers) from Debian.
missing=""
for p in clang libclang-rt-14-dev; do
  dpkg -s "$p" >/dev/null 2>&1 || missing="$missing $p"
done
if ! command -v clang++ >/dev/null 2>&1 && [ -z "$missing" ]; then missing="clang"; fi
if [ -n "$missing" ]; then
  SUDO=""
  [ "$(id -u)" -ne 0 ] && SUDO="sudo"
  $SUDO apt-get update
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y $missing
fi

SECONDS_EACH=${ZDR_FUZZ_SECONDS:-30}
BUILD=${BUILD_DIR:-build-fuzz}
case "$BUILD" in /*) ;; *) BUILD="$ROOT/$BUILD" ;; esac
JOBS=${ZDR_FUZZ_JOBS:-$(nproc)}
if [ $# -gt 0 ]; then
  TARGETS="$*"
else
  TARGETS=$(cd fuzz && ls fuzz_*.cpp | sed 's/\.cpp$//' | sed 's/^fuzz_//')
fi

CC=clang CXX=clang++ cmake -S . -B "$BUILD" -DZDR_FUZZ=ON -DZDR_BUILD_BENCH=OFF \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo
for t in $TARGETS; do echo "fuzz_$t"; done | xargs cmake --build "$BUILD" -j"$(nproc)" --target

# Every corpus input once; the targets run side by side.
regress_one() {
  t=$1
  [ -d "$ROOT/fuzz/corpus/$t" ] || { echo "REGRESSION fuzz_$t: no corpus"; return 0; }
  log=$(mktemp /tmp/zdr-fuzz-regress.XXXXXX)
  n=$(ls "$ROOT/fuzz/corpus/$t" | wc -l)
  if find "$ROOT/fuzz/corpus/$t" -type f -print0 |
      xargs -0 "$BUILD/fuzz_$t" -timeout=25 -rss_limit_mb=2560 > "$log" 2>&1 &&
      ! "$ROOT/scripts/sanitizer_report.sh" "$log"; then
    echo "REGRESSION PASS fuzz_$t: $n inputs"
    rm -f "$log"
  else
    echo "REGRESSION FAIL fuzz_$t (log $log)"
    grep -E 'Running:|invariant broken|ERROR|SUMMARY|runtime error' "$log" | tail -n 5 || true
    return 1
  fi
}
REGRESS=$(mktemp -d /tmp/zdr-fuzz-regress.XXXXXX)
for t in $TARGETS; do regress_one "$t" > "$REGRESS/$t" 2>&1 & done
wait
cat "$REGRESS"/*
if grep -q '^REGRESSION FAIL' "$REGRESS"/*; then
  echo "fuzzing: a corpus input fails again"
  exit 1
fi
rm -rf "$REGRESS"
[ "$SECONDS_EACH" -eq 0 ] && exit 0

WORK=$(mktemp -d /tmp/zdr-ci-fuzz.XXXXXX)
echo "fuzzing $SECONDS_EACH s per target in $WORK"
# One target: copy its seeds, run, record pass or fail. libFuzzer writes new
# inputs into the first corpus folder, which is the scratch copy.
run_one() {
  t=$1
  mkdir -p "$WORK/$t/corpus" "$WORK/$t/artifacts"
  if [ -d "$ROOT/fuzz/corpus/$t" ]; then cp "$ROOT/fuzz/corpus/$t/"* "$WORK/$t/corpus/" 2>/dev/null || true; fi
  if "$BUILD/fuzz_$t" -max_total_time="$SECONDS_EACH" -timeout=25 -rss_limit_mb=2560 \
      -print_final_stats=1 -artifact_prefix="$WORK/$t/artifacts/" "$WORK/$t/corpus" \
      > "$WORK/$t/log" 2>&1 && ! "$ROOT/scripts/sanitizer_report.sh" "$WORK/$t/log"; then
    echo "PASS fuzz_$t: $(grep -o 'stat::number_of_executed_units: *[0-9]*' "$WORK/$t/log" | grep -o '[0-9]*$') runs"
  else
    touch "$WORK/$t/failed"
    echo "FAIL fuzz_$t (log $WORK/$t/log)"
    grep -E 'invariant broken|ERROR|SUMMARY|runtime error' "$WORK/$t/log" | head -5 || true
    ls "$WORK/$t/artifacts/"* 2>/dev/null || true
  fi
}
running=0
for t in $TARGETS; do
  run_one "$t" &
  running=$((running + 1))
  if [ "$running" -ge "$JOBS" ]; then wait; running=0; fi
done
wait
failed=$(ls "$WORK"/*/failed 2>/dev/null | wc -l)
if [ "$failed" -ne 0 ]; then
  echo "fuzzing found $failed failing target(s); inputs kept in $WORK"
  exit 1
fi
echo "fuzzing: every target ran $SECONDS_EACH s without a finding"
rm -rf "$WORK"
