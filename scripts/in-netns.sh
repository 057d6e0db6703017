#!/usr/bin/env bash
# Runs a command inside a fresh, empty network namespace (loopback only), so nothing it
# sends can leave the machine; namespaces it creates itself hang below it.
set -euo pipefail
if [ "$(id -u)" -ne 0 ]; then
  echo "in-netns.sh: needs root (network namespaces)" >&2
  exit 1
fi
exec unshare --net -- sh -c 'ip link set lo up && exec "$@"' in-netns "$@"
