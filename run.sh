#!/bin/sh
# ./run.sh         build, prepare the run folder run/ and start the server there
# ./run.sh test    build and run every test
set -e
cd "$(dirname "$0")"
ROOT=$(pwd)
./setup.sh "${1:-server}"
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo

case "${1:-server}" in
  test)
    cmake --build build -j"$(nproc)"
    cd build
    exec "$ROOT/scripts/isolated.sh" ctest --output-on-failure -j"$(nproc)"
    ;;
  server)
    # Only what the server needs: the tests and benchmarks take minutes more.
    cmake --build build -j"$(nproc)" --target zdr_server languages
    ;;
  *)
    echo "usage: ./run.sh [server|test]" >&2
    exit 2
    ;;
esac

# The run folder: the server binary, its language files, a configuration,
# the client program file and the map folder. The server works in the
# folder of its own binary (or the one --dir names).
RUN="$ROOT/run"
mkdir -p "$RUN/languages" "$RUN/vxl" "$RUN/logs"
cp build/zdr_server "$RUN/zdr_server"
cp build/languages/*.bin "$RUN/languages/"
if [ ! -f "$RUN/server_config.ini" ]; then
  cp deploy/server_config.ini "$RUN/server_config.ini"
fi
if [ ! -f "$RUN/client.exe" ]; then
  printf 'placeholder: replace this file with the client build your players use\n' > "$RUN/client.exe"
  echo "run/client.exe is a placeholder. Put your client build there: players connect"
  echo "only with the client whose file checksum matches run/client.exe."
fi
cd "$RUN"
exec ./zdr_server
