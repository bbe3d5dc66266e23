#!/bin/sh
# Installs the Debian packages the server needs to build, test and run.
set -e
PKGS="g++ cmake make pkg-config libenet-dev zlib1g-dev libgtest-dev libbenchmark-dev libpng-dev libcli11-dev libsystemd-dev libmicrohttpd-dev nlohmann-json3-dev libcurl4-openssl-dev libsqlite3-dev libpq-dev"
# The status page test loads the page in a headless browser.
# The remote console tests speak to the server with a standard client too.
# The statistics tests start a PostgreSQL server of their own.
# The suite runs in a network namespace of its own (scripts/isolated.sh).
if [ "$1" = "test" ]; then PKGS="$PKGS chromium python3-rcon postgresql iproute2 procps"; fi
missing=""
for p in $PKGS; do
  dpkg -s "$p" >/dev/null 2>&1 || missing="$missing $p"
done
if [ -n "$missing" ]; then
  SUDO=""
  [ "$(id -u)" -ne 0 ] && SUDO="sudo"
  $SUDO apt-get update
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y $missing
fi
