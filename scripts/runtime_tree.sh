#!/bin/sh
# Assembles the server's runtime tree in a folder, as the container's runtime
# stage takes it over (the Dockerfile's build stage runs this; CI runs it too
# and starts the server from the result):
#   OUT/usr/local/bin/            zdr_server zdr_bot zdr_map zdr_query zdr_rcon zdr_stats
#   OUT/usr/local/share/zdr_server/   languages/ server_config.ini.example
#   OUT/usr/local/lib/systemd/system/ zdr_server.service zdr_server@.service
# A build of the programs alone (no tests, no benchmarks) in BUILD_DIR.
#
#   scripts/runtime_tree.sh OUT [BUILD_DIR]   (BUILD_DIR: build-runtime)
#   scripts/runtime_tree.sh --packages        the Debian packages the tree needs to run
set -e
RUNTIME_PACKAGES="libenet7 zlib1g libpng16-16 libcurl4 libmicrohttpd12 libsystemd0 libstdc++6 libsqlite3-0 libpq5"
if [ "$1" = "--packages" ]; then
  echo "$RUNTIME_PACKAGES"
  exit 0
fi
if [ -z "$1" ]; then
  echo "usage: scripts/runtime_tree.sh OUT [BUILD_DIR] | --packages" >&2
  exit 2
fi
ROOT=$(cd "$(dirname "$0")/.." && pwd)
mkdir -p "$1"
OUT=$(cd "$1" && pwd)
BUILD=${2:-$ROOT/build-runtime}
cmake -S "$ROOT" -B "$BUILD" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_INSTALL_PREFIX=/usr/local \
  -DZDR_BUILD_TESTS=OFF -DZDR_BUILD_BENCH=OFF
cmake --build "$BUILD" -j"${ZDR_JOBS:-$(nproc)}"
DESTDIR="$OUT" cmake --install "$BUILD" --strip
