#!/bin/sh
# Installs the Debian packages the server needs to build, test and run.
set -e
PKGS="g++ cmake make pkg-config libenet-dev zlib1g-dev libgtest-dev libbenchmark-dev libpng-dev libcli11-dev libsystemd-dev libmicrohttpd-dev nlohmann-json3-dev libcurl4-openssl-dev libsqlite3-dev libpq-dev"
# The status page test loads the page in a headless browser.
# The remote console tests speak to the server with a standard client too.
# The statistics tests start a PostgreSQL server of their own.
# The suite runs in a network namespace of its own (scripts/isolated.sh).
if [ "$1" = "test" ]; then PKGS="$PKGS chromium python3-rcon postgresql iproute2 procps curl"; fi
missing=""
for p in $PKGS; do
  dpkg -s "$p" >/dev/null 2>&1 || missing="$missing $p"
done
SUDO=""
[ "$(id -u)" -ne 0 ] && SUDO="sudo"
if [ -n "$missing" ]; then
  $SUDO apt-get update
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y $missing
fi

# promtool checks /metrics and runs the alert rules' tests. It comes from
# Debian's prometheus package (19 MB); only the tool is taken from it and
# kept in the user's cache, since installing the package would also start a
# Prometheus server on this machine.
if [ "$1" = "test" ] && ! command -v promtool >/dev/null 2>&1; then
  PROMTOOL_DIR="${XDG_CACHE_HOME:-$HOME/.cache}/zdr/prometheus"
  if [ ! -x "$PROMTOOL_DIR/promtool" ]; then
    tmp=$(mktemp -d)
    chmod 755 "$tmp"
    fetch() { (cd "$tmp" && apt-get download prometheus >/dev/null 2>&1); }
    if fetch || { $SUDO apt-get update >/dev/null && fetch; }; then
      dpkg-deb -x "$tmp"/prometheus_*.deb "$tmp/package" &&
        mkdir -p "$PROMTOOL_DIR" && cp "$tmp/package/usr/bin/promtool" "$PROMTOOL_DIR/promtool"
    fi
    rm -rf "$tmp"
    [ -x "$PROMTOOL_DIR/promtool" ] ||
      echo "SKIPPED: promtool could not be fetched (Debian package prometheus): the tests that need it are skipped"
  fi
fi
