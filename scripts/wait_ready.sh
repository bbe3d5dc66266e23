#!/bin/sh
# Waits (at most 60 s) for the server's ready line on PORT in LOG while the
# process PID lives; prints the line. Exit status 1, with the log, when the
# server ended or never got ready.
#   scripts/wait_ready.sh LOG PORT PID WHAT   (WHAT names the server in the message)
i=0
until grep -q "^ready port=$2 " "$1"; do
  i=$((i + 1))
  if [ $i -gt 600 ] || ! kill -0 "$3" 2>/dev/null; then
    echo "$4 did not get ready:"; cat "$1"; exit 1
  fi
  sleep 0.1
done
grep "^ready " "$1"
