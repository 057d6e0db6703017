#!/usr/bin/env bash
# Builds the suite and runs its main job: the console with the raw-frame service, inside
# network namespaces made for it, so nothing it sends leaves the machine.
# The console's window goes to $DISPLAY when it is set, else to a private Xvfb.
set -euo pipefail
cd "$(dirname "$0")/.."
if [ "$(id -u)" -ne 0 ]; then
  exec sudo -E "$0" "$@"
fi
./scripts/install-deps.sh
cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DLH_BUILD_TESTS=OFF -DLH_BUILD_BENCH=OFF
cmake --build build/release -j "$(nproc)"

bin=$PWD/build/release/bin
if [ ! -x "$bin/lthd" ]; then
  echo "The console was not built (wxWidgets missing?)." >&2
  exit 1
fi
exec tools/devsim/demo-network.sh "$bin" "$@"
