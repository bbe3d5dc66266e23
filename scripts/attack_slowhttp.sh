#!/bin/bash
# Slow HTTP clients against the real server's endpoint: 64 connections from
# 16 loopback addresses (127.0.0.2 .. 127.0.0.17, four each), each sending
# its request one header byte every 2 seconds and opening a new connection
# whenever the server ends one; meanwhile a scraper fetches /metrics once a
# second from 127.0.0.1. Prints how many scrapes got through (and their
# slowest answer) and how long the slow connections lived.
#   scripts/attack_slowhttp.sh [SECONDS]     (default 40; needs build/zdr_server)
set -u
ROOT=$(cd "$(dirname "$0")/.." && pwd)
BUILD=${ATTACK_BUILD:-$ROOT/build}
PORT=${ATTACK_SLOWHTTP_PORT:-34593}
SECONDS_RUN=${1:-40}
[ -x "$BUILD/zdr_server" ] || { echo "build first: $BUILD/zdr_server missing"; exit 2; }
command -v python3 > /dev/null || { echo "slow http: python3 is needed"; exit 2; }

WORK=$(mktemp -d /tmp/zdr-slowhttp.XXXXXX)
cp "$BUILD/zdr_server" "$WORK/"
mkdir -p "$WORK/languages"
cp "$BUILD"/languages/*.bin "$WORK/languages/"
head -c 4096 /dev/urandom > "$WORK/client.exe"
printf '[server]\nport = %s\nhttp = 127.0.0.1:%s\n' "$PORT" "$PORT" > "$WORK/server_config.ini"
cd "$WORK" || exit 1
mkfifo console
./zdr_server < console > server.log 2>&1 &
SERVER=$!
exec 3> console
for _ in $(seq 100); do grep -q '^ready ' server.log && break; sleep 0.1; done
grep -q '^ready ' server.log || { echo "slow http: the server did not start"; kill "$SERVER"; exit 1; }

python3 - "$PORT" "$SECONDS_RUN" <<'EOF'
import select, socket, sys, threading, time

port, run = int(sys.argv[1]), float(sys.argv[2])
end = time.monotonic() + run
REQUEST = b"GET /status.json HTTP/1.1\r\nHost: slow\r\nUser-Agent: " + b"s" * 400 + b"\r\n\r\n"
lives, survived, lock = [], [], threading.Lock()

def slow(address):
    # One slot: a connection that trickles its request; a new one when it ends.
    while time.monotonic() < end:
        s = socket.socket()
        s.bind((address, 0))
        try:
            s.connect(("127.0.0.1", port))
        except OSError:
            s.close(); time.sleep(0.2); continue
        began, closed = time.monotonic(), False
        for b in REQUEST:
            if time.monotonic() >= end: break
            try:
                s.send(bytes([b]))
            except OSError:
                closed = True; break
            # The next byte in 2 s, unless the server ends the connection first.
            if select.select([s], [], [], 2)[0]:
                try:
                    while s.recv(4096): pass
                except OSError:
                    pass
                closed = True
                break
        with lock: (lives if closed else survived).append(time.monotonic() - began)
        s.close()

threads = [threading.Thread(target=slow, args=("127.0.0.%d" % (2 + i % 16),), daemon=True) for i in range(64)]
for t in threads: t.start()
time.sleep(3)  # every slow connection is in before the first scrape
asked = got = 0
slowest = 0.0
while time.monotonic() < end - 1:
    asked += 1
    t0 = time.monotonic()
    try:
        c = socket.create_connection(("127.0.0.1", port), timeout=5)
        c.sendall(b"GET /metrics HTTP/1.0\r\n\r\n")
        data = b""
        while True:
            chunk = c.recv(65536)
            if not chunk: break
            data += chunk
        c.close()
        if data.startswith(b"HTTP/1.") and b" 200 " in data.split(b"\r\n", 1)[0]:
            got += 1
            slowest = max(slowest, time.monotonic() - t0)
    except OSError:
        pass
    time.sleep(max(0.0, 1.0 - (time.monotonic() - t0)))
for t in threads: t.join(timeout=5)
with lock:
    n = len(lives)
    print("slow http: %d of %d scrapes of /metrics answered (slowest %.3f s) during %.0f s of 64 slow connections from 16 addresses"
          % (got, asked, slowest, run, ))
    if n:
        lives.sort()
        print("slow http: %d slow connections ended by the server, lived %.1f s median, %.1f s longest"
              % (n, lives[n // 2], lives[-1]))
    else:
        print("slow http: no slow connection was ended by the server")
    if survived:
        print("slow http: %d slow connections were still open at the end, after up to %.1f s"
              % (len(survived), max(survived)))
EOF
echo quit >&3
exec 3>&-
wait "$SERVER"
cd / && rm -rf "$WORK"
