#!/bin/sh
# CI for the packaging: assembles the runtime tree exactly as the container's
# build stage does, checks that its programs need only the runtime stage's
# packages, starts the installed server from a data folder of its own and
# asks it for its status, checks the systemd units (installed to two
# prefixes, systemd-analyze verify on each, the directives they must have,
# systemd-analyze security at 2.0 or better) and the Agones manifests.
#   scripts/ci_package.sh        (ZDR_PACKAGE_PORT: the UDP port, 35690)
set -e
cd "$(dirname "$0")/.."
ROOT=$(pwd)
PORT=${ZDR_PACKAGE_PORT:-35690}

# The checkers: Debian's systemd (systemd-analyze) and python3 with yaml.
SUDO=""
[ "$(id -u)" -ne 0 ] && SUDO="sudo"
missing=""
for p in systemd python3-yaml binutils; do
  dpkg -s "$p" >/dev/null 2>&1 || missing="$missing $p"
done
if [ -n "$missing" ]; then
  $SUDO apt-get update
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y $missing
fi

WORK=$(mktemp -d /tmp/zdr-package-XXXXXX)
SERVER_PID=""
cleanup() {
  [ -n "$SERVER_PID" ] && kill "$SERVER_PID" 2>/dev/null || true
  rm -rf "$WORK"
}
trap cleanup EXIT
TREE=$WORK/tree
BIN=$TREE/usr/local/bin

echo "== runtime tree"
scripts/runtime_tree.sh "$TREE" "$ROOT/build-runtime" >"$WORK/tree.log" 2>&1 || {
  cat "$WORK/tree.log"; exit 1; }
for f in bin/zdr_server bin/zdr_bot share/zdr_server/languages/ZdrLang-EN.bin \
         share/zdr_server/server_config.ini.example lib/systemd/system/zdr_server.service \
         lib/systemd/system/zdr_server@.service; do
  [ -e "$TREE/usr/local/$f" ] || { echo "runtime tree: usr/local/$f missing"; exit 1; }
done
ls "$BIN"

echo "== libraries the runtime stage must provide"
allowed="$(scripts/runtime_tree.sh --packages) libc6 libgcc-s1"
for exe in "$BIN"/*; do
  for lib in $(objdump -p "$exe" | awk '$1 == "NEEDED" { print $2 }'); do
    path=$(ldd "$exe" | awk -v l="$lib" '$1 == l { print $3 }')
    [ -n "$path" ] || { echo "$exe: $lib not found"; exit 1; }
    pkg=$(dpkg -S "$(readlink -f "$path")" 2>/dev/null | head -n 1 | cut -d: -f1)
    [ -n "$pkg" ] || pkg=$(dpkg -S "$path" 2>/dev/null | head -n 1 | cut -d: -f1)
    case " $allowed " in
      *" $pkg "*) ;;
      *) echo "$(basename "$exe") needs $lib from package '$pkg', which the runtime stage does not install"
         exit 1 ;;
    esac
  done
done
echo "every library comes from: $allowed"

echo "== the installed server from a data folder of its own"
DATA=$WORK/data
mkdir -p "$DATA"
printf 'client build\n' > "$DATA/client.exe"
(cd "$WORK" && exec env ZDR_PORT="$PORT" "$BIN/zdr_server" --dir "$DATA" </dev/null >"$WORK/server.log" 2>&1) &
SERVER_PID=$!
i=0
until grep -q "^ready port=$PORT " "$WORK/server.log"; do
  i=$((i + 1))
  if [ $i -gt 600 ] || ! kill -0 "$SERVER_PID" 2>/dev/null; then
    echo "the installed server did not get ready:"; cat "$WORK/server.log"; exit 1
  fi
  sleep 0.1
done
grep "^ready " "$WORK/server.log"
# No languages/ in the data folder: the texts come from share/zdr_server/.
if grep -q "File not found" "$WORK/server.log"; then
  echo "the installed server found no language file:"; cat "$WORK/server.log"; exit 1
fi
if [ -x "$BIN/zdr_query" ]; then
  "$BIN/zdr_query" "127.0.0.1:$PORT" || { echo "zdr_query (the container's health check) failed"; exit 1; }
else
  echo "NOTE: no zdr_query in this tree: the container's health check is not exercised"
fi
kill -TERM "$SERVER_PID"
status=0
wait "$SERVER_PID" || status=$?
SERVER_PID=""
[ "$status" -eq 0 ] || { echo "the server ended with status $status after SIGTERM"; cat "$WORK/server.log"; exit 1; }
echo "stopped cleanly"

echo "== systemd units"
# Two prefixes: the tree's /usr/local (the configured one, installed under
# DESTDIR as the container takes it) and one that only the install names.
OPT=$WORK/opt/zdr
cmake --install "$ROOT/build-runtime" --prefix "$OPT" --strip >"$WORK/opt.log" 2>&1 || {
  cat "$WORK/opt.log"; exit 1; }
UNITS=$TREE/usr/local/lib/systemd/system
for u in zdr_server.service zdr_server@.service; do
  for d in Type=notify WatchdogSec= Restart=on-failure "ExecReload=/bin/kill -HUP \$MAINPID" \
           DynamicUser=yes StateDirectory=zdr_server NoNewPrivileges=yes ProtectSystem=strict \
           ProtectHome=yes PrivateTmp=yes RestrictAddressFamilies= "CapabilityBoundingSet=\$" \
           SystemCallFilter=@system-service PrivateUsers=yes; do
    grep -q "^$d" "$UNITS/$u" || { echo "$u: no $d"; exit 1; }
  done
  for prefix in /usr/local "$OPT"; do
    unit=$UNITS/$u
    [ "$prefix" = /usr/local ] || unit=$OPT/lib/systemd/system/$u
    grep -q "^ExecStart=$prefix/bin/zdr_server " "$unit" || {
      echo "$unit does not start $prefix/bin/zdr_server:"; grep '^ExecStart=' "$unit"; exit 1; }
  done
done
echo "the units have every required directive and name the programs of their prefix"
# verify checks that ExecStart's program exists: the tree's units are
# looked at with the tree's path in front, the other prefix's as installed.
mkdir -p "$WORK/units"
for u in zdr_server.service zdr_server@.service; do
  sed "s#/usr/local/#$TREE/usr/local/#g" "$UNITS/$u" > "$WORK/units/$u"
done
# A unit that is surely right tells whether verify can run here at all.
printf '[Unit]\nDescription=control\n[Service]\nType=oneshot\nExecStart=/bin/true\n' > "$WORK/zdr-control.service"
if control=$(systemd-analyze verify "$WORK/zdr-control.service" 2>&1); then
  for dir in "$WORK/units" "$OPT/lib/systemd/system"; do
    systemd-analyze verify "$dir/zdr_server.service" "$dir/zdr_server@.service" 2>&1 | tee "$WORK/verify.log"
    if [ -s "$WORK/verify.log" ]; then echo "systemd-analyze verify found problems in $dir"; exit 1; fi
  done
  echo "systemd-analyze verify: both units clean for /usr/local and for $OPT"
else
  echo "SKIPPED: systemd-analyze verify cannot run in this environment (it rejects even a"
  echo "SKIPPED: trivial unit: $control); only the directives above were checked"
  # Where verify must run, a skip fails the step.
  [ "${ZDR_REQUIRE_VERIFY:-0}" = 1 ] && exit 1
fi
# How much of the system a unit's service may reach, 0 (nothing) to 10:
# the units must stay at 2.0 or better.
for u in zdr_server.service zdr_server@.service; do
  rating=0
  systemd-analyze security --offline=yes --threshold=20 "$UNITS/$u" >"$WORK/security.log" 2>&1 || rating=$?
  line=$(grep 'Overall exposure level' "$WORK/security.log" | sed 's/^[^A-Za-z]*//')
  [ -n "$line" ] || { echo "systemd-analyze security did not rate $u:"; cat "$WORK/security.log"; exit 1; }
  echo "security: $line"
  [ "$rating" -eq 0 ] || { echo "$u is rated above 2.0:"; grep '✗' "$WORK/security.log"; exit 1; }
done

echo "== Agones manifests"
PY=python3
[ -x /usr/bin/python3 ] && PY=/usr/bin/python3
"$PY" scripts/check_manifests.py
