#!/usr/bin/env bash
# Runs a command inside a private network namespace where loopback is the only
# interface (multicast on, 239.0.0.0/8 routed to it from 127.0.0.1), so that nothing it does
# can send a packet off this machine.
#   scripts/in-netns.sh <command> [arguments...]
set -euo pipefail
if [ $# -eq 0 ]; then
  echo "usage: $0 <command> [arguments...]" >&2
  exit 2
fi
if [ "${KORVELANDINE_NETNS:-}" = "1" ]; then
  exec "$@"
fi
if ! unshare -rn true 2>/dev/null; then
  echo "Cannot create a private network namespace (unshare -rn failed)." >&2
  echo "Network tests and the server only run inside one; enable unprivileged user namespaces" >&2
  echo "(sysctl kernel.unprivileged_userns_clone=1) or run as root." >&2
  exit 3
fi
exec unshare -rn bash -c '
  set -e
  ip link set lo up
  ip link set lo multicast on
  ip route add 239.0.0.0/8 dev lo src 127.0.0.1
  export KORVELANDINE_NETNS=1
  exec "$@"
' in-netns "$@"
