#!/usr/bin/env bash
# Builds the suite and runs its main job: the console against the demo network of
# simulated devices, all inside network namespaces made for it.
set -euo pipefail
cd "$(dirname "$0")/.."
if [ "$(id -u)" -ne 0 ]; then
  exec sudo -E "$0" "$@"
fi
./scripts/install-deps.sh
cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DLH_BUILD_TESTS=OFF
cmake --build build/release -j "$(nproc)"

if [ -x tools/devsim/demo-network.sh ] && [ -x build/release/bin/lthd ]; then
  exec tools/devsim/demo-network.sh build/release/bin "$@"
fi
echo "Built:"
find build/release/bin -maxdepth 1 -type f \( -perm -u+x -o -name '*.so' \) -printf '  %f\n' | sort
echo "The console and the demo network are not part of this build yet."
