#!/bin/sh
# CI for the container image: builds the Dockerfile as it stands and runs
# the image as an operator would.
#  - the base: a minimal Debian 12 tree (scripts/debian_tree.sh: debootstrap
#    --variant=minbase), kept in the cache folder between runs and
#    imported under the names the Dockerfile starts from (debian:12,
#    debian:12-slim);
#  - the image: buildah bud --isolation chroot --pull-never, Docker format
#    (which keeps the HEALTHCHECK), the commit handed in as ZDR_COMMIT, the
#    layers cached (the build tools are installed once);
#  - the run, on the host's network (chroot isolation): the ready line, the
#    image's own HEALTHCHECK command, a test client joins the game port, the
#    server runs as a user other than root, SIGTERM ends it with status 0,
#    it says nothing of a configuration file (ZDR_ variables configure it),
#    and a second run of the image finds the map and the ban list the first
#    one left in the data volume.
# Prints the image's size over its base. Where this machine cannot build or
# run containers (not root, no package source, no mount namespaces, too
# little disk) it prints SKIPPED: lines with the reason and exits 0;
# ZDR_REQUIRE_CONTAINER=1 makes that a failure.
#   scripts/ci_container.sh   (ZDR_CONTAINER_PORT: the UDP port, 41400;
#                              ZDR_CONTAINER_CACHE: /var/cache/zdr-container)
set -e
cd "$(dirname "$0")/.."
ROOT=$(pwd)
PORT=${ZDR_CONTAINER_PORT:-41400}
CACHE=${ZDR_CONTAINER_CACHE:-/var/cache/zdr-container}
IMAGE=localhost/zdr_server:ci
STARTED=$(date +%s)

skip() {
  echo "SKIPPED: the container is not built and run here: $1"
  [ "${ZDR_REQUIRE_CONTAINER:-0}" = 1 ] && exit 1
  exit 0
}
say() { echo "container: $* ($(($(date +%s) - STARTED)) s)"; }

[ "$(id -u)" -eq 0 ] || skip "buildah and debootstrap need root (this is uid $(id -u))"
missing=""
for p in debootstrap buildah; do
  dpkg -s "$p" >/dev/null 2>&1 || missing="$missing $p"
done
if [ -n "$missing" ]; then
  { apt-get update && DEBIAN_FRONTEND=noninteractive apt-get install -y $missing; } >/tmp/zdr-container-apt.log 2>&1 \
    || skip "apt-get could not install$missing ($(tail -n 1 /tmp/zdr-container-apt.log))"
fi
mkdir -p "$CACHE"
free_mb=$(df -Pm "$CACHE" | awk 'NR == 2 { print $4 }')
[ "$free_mb" -ge 4096 ] || skip "$CACHE has $free_mb MB free, the base, the layers and the build need 4 GB"

# buildah with storage of its own in the cache: the layers of earlier runs
# stay, and nothing mixes with other images on the machine. Every build
# leaves a few megabytes of layers behind; past 3 GB the storage starts anew.
bh() { buildah --root "$CACHE/storage" --runroot /run/zdr-container "$@"; }
if [ -d "$CACHE/storage" ] && [ "$(du -sm "$CACHE/storage" | cut -f1)" -gt 3072 ]; then
  bh rmi --all --force >/dev/null 2>&1 || true
  rm -f "$CACHE/imported"
fi

WORK=$(mktemp -d /tmp/zdr-container-XXXXXX)
CTR=""
RUN_PID=""
cleanup() {
  [ -n "$RUN_PID" ] && kill "$RUN_PID" 2>/dev/null || true
  [ -n "$CTR" ] && bh rm "$CTR" >/dev/null 2>&1 || true
  rm -rf "$WORK"
}
trap cleanup EXIT

echo "== base: Debian 12 minbase"
BASE=$CACHE/bookworm-minbase.tar
if [ ! -s "$BASE" ]; then
  reason=$(scripts/debian_tree.sh "$CACHE/rootfs" 2>&1 >/dev/null) || skip "$(echo "$reason" | tail -n 1)"
  tar -C "$CACHE/rootfs" -cf "$BASE.tmp" .
  rm -rf "$CACHE/rootfs"
  mv "$BASE.tmp" "$BASE"
  say "made $BASE"
else
  say "cached $BASE"
fi
# Imported again when the tree is new (the stamp says which one is in).
stamp=$(stat -c %Y "$BASE")
if [ "$(cat "$CACHE/imported" 2>/dev/null)" != "$stamp" ] || ! bh inspect --type image localhost/debian:12-slim >/dev/null 2>&1; then
  ctr=$(bh from scratch)
  bh add "$ctr" "$BASE" / >/dev/null
  bh config --cmd /bin/bash "$ctr"
  bh commit -q "$ctr" localhost/debian:12 >/dev/null
  bh rm "$ctr" >/dev/null
  bh tag localhost/debian:12 localhost/debian:12-slim
  echo "$stamp" > "$CACHE/imported"
  say "imported as debian:12 and debian:12-slim"
fi
# Whether this machine runs a container at all: the base, a true command.
CTR=$(bh from --pull-never localhost/debian:12)
bh run --isolation chroot "$CTR" -- true >"$WORK/smoke.log" 2>&1 \
  || skip "buildah cannot run a container here: $(tail -n 1 "$WORK/smoke.log")"
bh rm "$CTR" >/dev/null
CTR=""

echo "== image"
commit=$(git describe --always --dirty 2>/dev/null || echo unknown)
bh bud --isolation chroot --pull-never --format docker --layers \
  --build-arg ZDR_COMMIT="$commit" -t "$IMAGE" . >"$WORK/build.log" 2>&1 || {
  tail -n 60 "$WORK/build.log"; echo "the image did not build"; exit 1; }
cp "$WORK/build.log" "$CACHE/last-build.log"
echo "layers taken from the cache: $(grep -c '^--> Using cache' "$WORK/build.log" || true)"
say "built $IMAGE"
# Sizes as the files in the image's tree add up (du of a mounted container).
bytes() {
  c=$(bh from --pull-never "$1")
  m=$(bh mount "$c")
  du -sxb "$m${2:-}" | cut -f1
  bh umount "$c" >/dev/null
  bh rm "$c" >/dev/null
}
mb() { awk -v b="$1" 'BEGIN { printf "%.1f MB", b / 1000000 }'; }
base_bytes=$(bytes localhost/debian:12-slim)
image_bytes=$(bytes "$IMAGE")
own_bytes=$(bytes "$IMAGE" /usr/local)
echo "image size: $(mb "$image_bytes") on a base of $(mb "$base_bytes"):" \
  "$(mb $((image_bytes - base_bytes))) over the base, $(mb "$own_bytes") of it the server's /usr/local"
inspect() { bh inspect --type image --format "$1" "$IMAGE"; }
user=$(inspect '{{.Docker.Config.User}}')
health=$(inspect '{{if .Docker.Config.Healthcheck}}{{range $i, $w := .Docker.Config.Healthcheck.Test}}{{if $i}}{{$w}}{{end}}{{end}}{{end}}')
[ -n "$health" ] || { echo "the image has no HEALTHCHECK"; exit 1; }
echo "user: $user; health check: $health"

echo "== run"
DATA=$WORK/data
mkdir -p "$DATA"
printf 'client build\n' > "$DATA/client.exe"
CTR=$(bh from --pull-never "$IMAGE")
uid=$(bh run --isolation chroot "$CTR" -- id -u)
[ "$uid" != 0 ] || { echo "the image runs as root"; exit 1; }
# A named volume starts as the image's folder: its user owns it.
chown -R "$uid" "$DATA"
bh config --env ZDR_PORT="$PORT" --env ZDR_NAME="Container CI" "$CTR"
entry=$(inspect '{{range .Docker.Config.Entrypoint}}{{.}} {{end}}')
mkfifo "$WORK/console"
# shellcheck disable=SC2086 # the entry point is words without spaces
bh run --isolation chroot -v "$DATA:/var/lib/zdr_server" "$CTR" -- $entry \
  <"$WORK/console" >"$WORK/server.log" 2>&1 &
RUN_PID=$!
exec 3>"$WORK/console"
scripts/wait_ready.sh "$WORK/server.log" "$PORT" "$RUN_PID" "the container's server"
grep -q "^ready .* version=[^ ]*+$commit\$" "$WORK/server.log" || {
  echo "the image's version does not name the commit $commit"; exit 1; }
# The server is the process of that name below buildah run.
below() { for c in $(ps -o pid= --ppid "$1"); do echo "$c"; below "$c"; done; }
server_pid=""
for pid in $(below "$RUN_PID"); do
  [ "$(cat /proc/"$pid"/comm 2>/dev/null)" = zdr_server ] && server_pid=$pid
done
[ -n "$server_pid" ] || { echo "no zdr_server process below buildah run"; ps -ef --forest; exit 1; }
server_uid=$(awk '/^Uid:/ { print $2 }' "/proc/$server_pid/status")
[ "$server_uid" != 0 ] || { echo "the server runs as root"; exit 1; }
echo "the server runs as uid $server_uid"
bh run --isolation chroot "$CTR" -- sh -c "$health" || { echo "the HEALTHCHECK command failed"; exit 1; }
echo "health check: healthy"
BOT=$ROOT/build-runtime/zdr_bot
if [ -x "$BOT" ]; then
  "$BOT" --port "$PORT" --client-file "$DATA/client.exe" --bots 1 --seconds 2 >"$WORK/bot.log" 2>&1 || {
    cat "$WORK/bot.log"; echo "a test client did not join the container's server"; exit 1; }
  echo "a test client joined on port $PORT (the container shares the host's network)"
else
  echo "NOTE: no build-runtime/zdr_bot: no test client joined"
fi
# A list entry the next run must find in the volume.
echo "banip 192.0.2.0/24 0 container check" >&3
i=0
until grep -q '192.0.2.0/24' "$DATA/banlist.txt" 2>/dev/null; do
  i=$((i + 1)); [ $i -le 100 ] || { echo "the ban was not written to the volume"; exit 1; }
  sleep 0.1
done
kill -TERM "$server_pid"
status=0
wait "$RUN_PID" || status=$?
RUN_PID=""
exec 3>&-
[ "$status" -eq 0 ] || { echo "the container ended with status $status after SIGTERM"; cat "$WORK/server.log"; exit 1; }
echo "SIGTERM: exit status 0"
# The configuration came from ZDR_ variables only: no word of a file.
if grep -q "server_config.ini" "$WORK/server.log"; then
  grep "server_config.ini" "$WORK/server.log"; echo "the server warned of a configuration file it was not given"; exit 1
fi

echo "== second run on the same volume"
bh config --env ZDR_MAP=lastgen "$CTR"
# shellcheck disable=SC2086
bh run --isolation chroot -v "$DATA:/var/lib/zdr_server" "$CTR" -- $entry --check >"$WORK/check.log" 2>&1 || {
  cat "$WORK/check.log"; echo "the second run's --check failed"; exit 1; }
grep -E '^(configuration|map|ban list):' "$WORK/check.log"
grep -q '^map: vxl/lastgen.vxl' "$WORK/check.log" && grep -q '^ban list: banlist.txt, 1 ' "$WORK/check.log" || {
  cat "$WORK/check.log"; echo "the second run did not find the first one's map and ban list"; exit 1; }
grep -q '^configuration: .*, no problems$' "$WORK/check.log" || {
  cat "$WORK/check.log"; echo "--check counts a problem with ZDR_ variables as the configuration"; exit 1; }
say "container step done"
