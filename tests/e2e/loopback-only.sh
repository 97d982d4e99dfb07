#!/usr/bin/env bash
# Runs a command in a network namespace of its own whose only interface is
# the loopback, brought up: the program under test reaches 127.0.0.1 and
# nothing else, not even a name server for the update and advert addresses
# it is built with. Where the system allows no namespace (no user
# namespaces for an ordinary user), the command runs as it is, after a note.
# Usage: loopback-only.sh COMMAND [ARGUMENTS...]
set -euo pipefail

if [[ ${1:-} == --inside ]]; then
  shift
  ip link set lo up
  exec "$@"
fi

if unshare --user --map-root-user --net true 2>/dev/null; then
  exec unshare --user --map-root-user --net bash "$0" --inside "$@"
fi
echo "loopback-only.sh: no network namespace can be made here; running with the machine's network" >&2
exec "$@"
