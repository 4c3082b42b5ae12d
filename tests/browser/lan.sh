#!/usr/bin/env bash
# Runs a command (the browser tests) on a home network of its own, as a
# person's browser meets the server at home: never on loopback.
#
#   tests/browser/lan.sh <command> [arguments...]
#
# Two network namespaces joined by a veth pair:
#   - the server's: lo and 10.99.0.1/24 (its only non-loopback address, so
#     the server's own local address), held open by a sleeping process;
#   - the command's: lo and 10.99.0.2/24, the LAN address of the browser,
#     of the pages of other sites and of the fake services and players.
# The command learns them from KR_SERVER_NETNS (the pid whose namespace the
# harness enters with nsenter to start the server), KR_SERVER_ADDRESS and
# KR_LAN_ADDRESS. Nothing leaves these namespaces: they are made inside the
# private one of scripts/in-netns.sh, which this script enters first.
set -euo pipefail
if [ $# -eq 0 ]; then
  echo "usage: $0 <command> [arguments...]" >&2
  exit 2
fi
if [ "${KORVELANDINE_NETNS:-}" != "1" ]; then
  exec "$(dirname "$0")/../../scripts/in-netns.sh" "$0" "$@"
fi
exec unshare -n -- bash -c '
  set -euo pipefail
  ip link set lo up
  unshare -n -- sleep infinity &
  holder=$!
  trap "kill $holder 2>/dev/null || true" EXIT
  for _ in $(seq 200); do
    [ "$(readlink /proc/$holder/ns/net)" != "$(readlink /proc/self/ns/net)" ] && break
    sleep 0.01
  done
  ip link add lan0 type veth peer name srv0
  ip link set srv0 netns "$holder"
  ip addr add 10.99.0.2/24 dev lan0
  ip link set lan0 up
  nsenter -t "$holder" -n bash -c "
    ip link set lo up
    ip link set lo multicast on
    ip route add 239.0.0.0/8 dev lo src 127.0.0.1
    ip addr add 10.99.0.1/24 dev srv0
    ip link set srv0 up
  "
  export KR_SERVER_NETNS=$holder KR_SERVER_ADDRESS=10.99.0.1 KR_LAN_ADDRESS=10.99.0.2
  "$@"
' lan "$@"
