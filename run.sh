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
    exec ctest --output-on-failure -j"$(nproc)"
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
  cat > "$RUN/server_config.ini" <<'INI'
; Server configuration, read once at start. Every key is optional.
[server]
name = Zendar Server
gamemode = ctf          ; ctf = capture the flag, anything else = territory control
players = 32            ; 1..32
caplimit = 3            ; captures that win a ctf match, 1..63
; map = mymap           ; plays vxl/mymap.vxl; without it a map is generated
language = 0            ; 0 EN, 1 DE, 2 FR, 3 BR_PT, 4 ES, 5 IT
port = 32887            ; UDP port of the game
register = 0            ; 1 = announce to the master server below
masterhost =
masterport = 32885
lookuphost =            ; web service answering with our public address
lookupport = 80
logging = 0             ; 1 = also write every report to the log file
logfolder = logs
logfilename = zdr_server_log.txt
logtime = 0             ; 1 = every log line starts with its UTC time
interactive = 0         ; 1 = ask for map, mode, players, name and registration
team1name = Blue
team2name = Green
INI
fi
if [ ! -f "$RUN/client.exe" ]; then
  printf 'placeholder: replace this file with the client build your players use\n' > "$RUN/client.exe"
  echo "run/client.exe is a placeholder. Put your client build there: players connect"
  echo "only with the client whose file checksum matches run/client.exe."
fi
cd "$RUN"
exec ./zdr_server
