#!/bin/sh
# Runs a command (the test suite) in a network namespace of its own, with
# its loopback up and the kernel's ephemeral ports moved above the fixed
# loopback ports the tests listen on (all below 50000), so a client socket
# of one test can never take the port another test is about to bind, and
# nothing else on the machine shares the ports. Where no namespace can be
# made (not root, no unshare or ip), the command runs as it is.
#   scripts/isolated.sh COMMAND [ARG...]
if [ "$(id -u)" -eq 0 ] && command -v unshare >/dev/null 2>&1 && command -v ip >/dev/null 2>&1 &&
   unshare -n true 2>/dev/null; then
  exec unshare -n sh -c 'ip link set lo up &&
    { sysctl -qw net.ipv4.ip_local_port_range="50000 60999" 2>/dev/null ||
      echo "isolated.sh: ephemeral ports left as they are" >&2; } &&
    exec "$@"' isolated "$@"
fi
exec "$@"
