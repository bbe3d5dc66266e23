#!/bin/sh
# Makes a minimal Debian 12 tree in OUT with debootstrap (--variant=minbase)
# from the mirror apt on this machine uses, with further PACKAGES when named,
# and without the downloaded packages and apt's lists (as Debian's own images
# come). The CI scripts keep such trees in a cache: the container's base
# (scripts/ci_container.sh) and a system that boots systemd to start the
# units (scripts/ci_package.sh).
#   scripts/debian_tree.sh OUT [PACKAGE...]
# Exit status 0 when made; 3 when this machine cannot make one (no mirror,
# debootstrap failed), with the reason as the last line on stderr.
set -e
[ -n "$1" ] || { echo "usage: scripts/debian_tree.sh OUT [PACKAGE...]" >&2; exit 2; }
OUT=$1
shift
include=""
[ $# -eq 0 ] || include="--include=$(echo "$@" | tr ' ' ',')"
# The mirror apt here uses: the machine reaches it, whatever it is.
mirror=$(cat /etc/apt/sources.list /etc/apt/sources.list.d/*.list 2>/dev/null \
  | awk '$1 == "deb" && $3 == "bookworm" { for (i = 2; i < NF; i++) if ($i ~ /^[a-z]+:\/\//) { print $i; exit } }')
[ -n "$mirror" ] || mirror=$(cat /etc/apt/sources.list.d/*.sources 2>/dev/null \
  | awk '/^URIs:/ { u = $2 } /^Suites:/ && / bookworm( |$)/ && u != "" { print u; exit }')
[ -n "$mirror" ] || { echo "apt names no bookworm mirror to make a Debian tree from" >&2; exit 3; }
rm -rf "$OUT"
log=$(mktemp /tmp/zdr-debootstrap-XXXXXX)
# shellcheck disable=SC2086 # include is one word or none
if ! debootstrap --variant=minbase $include bookworm "$OUT" "$mirror" >"$log" 2>&1; then
  echo "debootstrap failed: $(tail -n 1 "$log")" >&2
  rm -f "$log"
  exit 3
fi
rm -f "$log"
rm -rf "$OUT/var/cache/apt/archives/"*.deb "$OUT/var/lib/apt/lists/"*
