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
cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DLH_BUILD_TESTS=OFF
cmake --build build/release -j "$(nproc)"

bin=$PWD/build/release/bin
if [ -x tools/devsim/demo-network.sh ] && [ -x "$bin/lthd" ]; then
  exec tools/devsim/demo-network.sh "$bin" "$@"
fi
if [ ! -x "$bin/lthd" ]; then
  echo "The console was not built (wxWidgets missing?)." >&2
  exit 1
fi

demo=$PWD/build/demo
mkdir -p "$demo"
ns=lhdemo$$
net=${ns}net
xvfb_pid=

cleanup() {
  ip netns exec "$ns" env LHDRV_SOCKET="$demo/lhdrv.sock" LHDRV_PIDFILE="$demo/lhdrvd.pid" \
    "$bin/lhdrvctl" stop >/dev/null 2>&1 || true
  ip netns del "$ns" 2>/dev/null || true
  ip netns del "$net" 2>/dev/null || true
  if [ -n "$xvfb_pid" ]; then kill "$xvfb_pid" 2>/dev/null || true; fi
}
trap cleanup EXIT

# The console's namespace, with one Ethernet link to a second namespace where the demo
# devices will live.
ip netns add "$ns"
ip netns add "$net"
ip -n "$ns" link set lo up
ip -n "$net" link set lo up
ip link add lhd0 netns "$ns" type veth peer name dev0 netns "$net"
ip -n "$ns" addr add 192.168.127.1/24 dev lhd0
ip -n "$net" addr add 192.168.127.2/24 dev dev0
ip -n "$ns" link set lhd0 up
ip -n "$net" link set dev0 up

# The display: the user's own, else a private Xvfb whose screen is kept in a file.
if [ -n "${DISPLAY:-}" ]; then
  if [ -z "${XAUTHORITY:-}" ] && [ -n "${SUDO_USER:-}" ]; then
    user_home=$(getent passwd "$SUDO_USER" | cut -d: -f6)
    if [ -f "$user_home/.Xauthority" ]; then export XAUTHORITY="$user_home/.Xauthority"; fi
  fi
  echo "The console opens on display $DISPLAY."
else
  exec 3< <(Xvfb -displayfd 1 -nolisten tcp -screen 0 1280x800x24 -fbdir "$demo" 2>/dev/null)
  xvfb_pid=$!
  read -r -t 15 number <&3 || { echo "Xvfb did not start." >&2; exit 1; }
  export DISPLAY=":$number"
  cat <<EOF
No display is set, so the console runs on a private X server, display $DISPLAY.
  Its screen is always in $demo/Xvfb_screen0 (XWD format).
  A screenshot:  convert xwd:$demo/Xvfb_screen0 console.png   (ImageMagick)
  Watch it:      xwud -in $demo/Xvfb_screen0                  (x11-apps, on a machine with a display)
  Live:          x11vnc -display $DISPLAY, then a VNC viewer
Stop the demo with Ctrl+C.
EOF
fi

export LHDRV_SOCKET="$demo/lhdrv.sock" LHDRV_PIDFILE="$demo/lhdrvd.pid"
# The console runs as root here; an installed lhdrv group is not needed.
export LHDRV_GROUP="${LHDRV_GROUP:-root}"
ip netns exec "$ns" "$bin/lhdrvctl" start
echo "lhdrvd runs in namespace $ns (pid $(cat "$demo/lhdrvd.pid")); starting the console."
ip netns exec "$ns" "$bin/lthd" "$@" &
console=$!
trap 'kill -TERM $console 2>/dev/null || true' INT TERM
wait "$console" || true
wait "$console" 2>/dev/null || true
echo "The console has ended."
