#!/bin/sh
# CI for the packaging: assembles the runtime tree exactly as the container's
# build stage does, checks that its programs need only the runtime stage's
# packages, starts the installed server from a data folder of its own and
# asks it for its status, checks the systemd units (installed to two
# prefixes, systemd-analyze verify on each, the directives they must have,
# systemd-analyze security at 2.0 or better, both started by systemd in a
# minimal Debian system booted in systemd-nspawn) and the Agones manifests.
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
scripts/wait_ready.sh "$WORK/server.log" "$PORT" "$SERVER_PID" "the installed server"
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
  for d in Type=notify WatchdogSec= Restart=on-failure "ExecReload=/bin/sh -c 'kill -HUP \$MAINPID'" \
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

echo "== the units started by systemd"
# A Debian 12 system that boots systemd in a container of its own
# (systemd-nspawn, a private network, its changes thrown away) with the
# runtime tree as its /usr/local: each unit is started, asked, reloaded and
# stopped there. Where no such container can boot, SKIPPED says why.
under_systemd() {
  [ "$(id -u)" -eq 0 ] || { echo "needs root (this is uid $(id -u))"; return 3; }
  for p in systemd-container debootstrap; do
    dpkg -s "$p" >/dev/null 2>&1 && continue
    { apt-get update && DEBIAN_FRONTEND=noninteractive apt-get install -y "$p"; } >"$WORK/apt.log" 2>&1 \
      || { echo "apt-get could not install $p"; return 3; }
  done
  cache=${ZDR_SYSTEMD_CACHE:-/var/cache/zdr-systemd}
  packages="systemd systemd-sysv $(scripts/runtime_tree.sh --packages)"
  if [ "$(cat "$cache/packages" 2>/dev/null)" != "$packages" ]; then
    mkdir -p "$cache"
    rm -f "$cache/packages"
    # shellcheck disable=SC2086 # the package names are words
    scripts/debian_tree.sh "$cache/bookworm" $packages 2>"$WORK/tree-error.log" \
      || { tail -n 1 "$WORK/tree-error.log"; return 3; }
    echo "$packages" > "$cache/packages"
  fi
  mkdir -p "$WORK/ci"
  cat > "$WORK/ci/check.sh" <<'CHECK'
#!/bin/sh
# Runs in the booted system, then powers it off. /ci/status says how it went.
exec >/ci/log 2>&1
fail() {
  echo "$unit: $1"; journalctl --no-pager -n 40 -u "$unit"; echo failed > /ci/status
  systemctl --no-block --job-mode=replace-irreversibly start poweroff.target; exit 1
}
# How the server's process ended, written outside the sandbox ("+").
for unit in zdr_server.service zdr_server@.service; do
  mkdir -p "/run/systemd/system/$unit.d"
  printf '[Service]\nExecStopPost=+/bin/sh -c "echo $EXIT_CODE $EXIT_STATUS > /run/zdr-exit"\n' \
    > "/run/systemd/system/$unit.d/ci.conf"
done
systemctl daemon-reload
for entry in zdr_server.service:32887:zdr_server zdr_server@32888.service:32888:zdr_server/32888; do
  unit=${entry%%:*}; rest=${entry#*:}; port=${rest%%:*}; dir=/var/lib/private/${rest#*:}
  rm -f /run/zdr-exit
  install -d -m 0700 /var/lib/private
  mkdir -p "$dir" && echo 'client build' > "$dir/client.exe"
  systemctl start "$unit" || fail "did not start"
  [ "$(systemctl show -p ActiveState --value "$unit")" = active ] || fail "not active"
  status=$(systemctl show -p StatusText --value "$unit")
  pid=$(systemctl show -p MainPID --value "$unit")
  uid=$(awk '/^Uid:/ { print $2 }' "/proc/$pid/status")
  [ "$uid" != 0 ] || fail "runs as root"
  /usr/local/bin/zdr_query "127.0.0.1:$port" >/dev/null || fail "the status query got no answer"
  systemctl reload "$unit" || fail "reload failed"
  systemctl stop "$unit"
  [ "$(cat /run/zdr-exit 2>/dev/null)" = "exited 0" ] || fail "stopped: $(cat /run/zdr-exit 2>/dev/null)"
  journalctl --no-pager -u "$unit" | grep -q "ready port=$port " || fail "no ready line in the journal"
  echo "$unit: ready as uid $uid (status: $status), answered, reloaded, stopped with exit status 0"
  # Both units keep their state in /var/lib/zdr_server: one machine runs
  # one or the other.
  rm -rf /var/lib/zdr_server /var/lib/private/zdr_server
done
echo ok > /ci/status
systemctl --no-block --job-mode=replace-irreversibly start poweroff.target
CHECK
  chmod +x "$WORK/ci/check.sh"
  cat > "$WORK/ci/zdr-ci.service" <<'UNIT'
[Unit]
Description=Starts the game server units and stops the system
After=multi-user.target
[Service]
Type=oneshot
ExecStart=/ci/check.sh
UNIT
  timeout 180 systemd-nspawn --quiet --boot --register=no --keep-unit --private-network \
    --volatile=overlay --directory="$cache/bookworm" --bind="$WORK/ci:/ci" \
    --bind-ro="$TREE/usr/local:/usr/local" \
    --bind-ro="$WORK/ci/zdr-ci.service:/etc/systemd/system/zdr-ci.service" \
    systemd.wants=zdr-ci.service >"$WORK/boot.log" 2>&1 || true
  if [ ! -s "$WORK/ci/status" ]; then
    if grep -q '^ *OK .*Reached target' "$WORK/boot.log" || [ -s "$WORK/ci/log" ]; then
      echo "FAILED: the system booted but the check did not finish:"; cat "$WORK/ci/log" 2>/dev/null
      tail -n 30 "$WORK/boot.log"; return 1
    fi
    echo "systemd did not boot in a container here: $(grep -v '^$' "$WORK/boot.log" | tail -n 1)"
    return 3
  fi
  cat "$WORK/ci/log"
  [ "$(cat "$WORK/ci/status")" = ok ]
}
result=0
reason=$(under_systemd) || result=$?
if [ "$result" -eq 3 ]; then
  echo "SKIPPED: the units are not started under systemd here: $reason"
  [ "${ZDR_REQUIRE_SYSTEMD:-0}" = 1 ] && exit 1
else
  echo "$reason"
  [ "$result" -eq 0 ] || { echo "the units did not run the server under systemd"; exit 1; }
fi

echo "== Agones manifests"
PY=python3
[ -x /usr/bin/python3 ] && PY=/usr/bin/python3
"$PY" scripts/check_manifests.py
