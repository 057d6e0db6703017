#!/usr/bin/env bash
# The demo network: simulated device servers (layer 2), IO-Link masters and managed switches
# on a segment namespace, a host namespace with lhdrvd on its own socket, and the console
# started inside the host namespace against them. Everything is torn down when the console
# ends, on Ctrl-C and on SIGTERM.
#
#   demo-network.sh BIN_DIR [--facts] [--device-servers N] [--keep-logs] [CONSOLE ARGUMENTS]
#
#   BIN_DIR   the build's bin folder (lthd, lhdrvd, lhdrvctl, l2devsim, webdevsim, iolinksim,
#             bf-switch-sim)
#   --facts   build the network without the console, print its facts as KEY=VALUE lines and
#             a line READY, then wait until stopped (SIGTERM or Ctrl-C); tests use this
#   other arguments go to the console (lthd)
#
# Needs root (network namespaces). No frame or datagram leaves the namespaces made here.
# shellcheck disable=SC2016,SC2317  # conditions are eval'd later; cleanup runs from the trap
set -euo pipefail

usage() {
  sed -n '2,14p' "$0" | sed 's/^# \{0,1\}//' >&2
  exit 2
}

[ $# -ge 1 ] || usage
BIN=$(cd "$1" && pwd) || usage
shift
MODE=console
SERVERS=12
KEEP_LOGS=0
CONSOLE_ARGS=()
while [ $# -gt 0 ]; do
  case "$1" in
    --facts) MODE=facts ;;
    --device-servers) SERVERS=${2:?}; shift ;;
    --keep-logs) KEEP_LOGS=1 ;;
    -h|--help) usage ;;
    *) CONSOLE_ARGS+=("$1") ;;
  esac
  shift
done
case "$SERVERS" in ''|*[!0-9]*) echo "demo-network.sh: --device-servers wants a number" >&2; exit 2 ;; esac
if [ "$SERVERS" -lt 1 ] || [ "$SERVERS" -gt 80 ]; then
  echo "demo-network.sh: 1 to 80 device servers" >&2
  exit 2
fi
if [ "$(id -u)" -ne 0 ]; then
  echo "demo-network.sh: needs root (network namespaces)" >&2
  exit 1
fi
for tool in lhdrvd lhdrvctl l2devsim webdevsim iolinksim bf-switch-sim; do
  [ -x "$BIN/$tool" ] || { echo "demo-network.sh: $BIN/$tool is missing" >&2; exit 1; }
done
if [ "$MODE" = console ] && [ ! -x "$BIN/lthd" ]; then
  echo "demo-network.sh: $BIN/lthd is missing" >&2
  exit 1
fi

ID=lhdemo$$
HOST_NS=$ID-host
LAN_NS=$ID-lan
HOST_IF=lan0
LAN_IF=sim0
SUBNET=10.77.0
REMOTE_SUBNET=10.78.0
HOST_ADDR=$SUBNET.1
WORK=$(mktemp -d /tmp/lhdemo.XXXXXX)
# The console may run as the invoking user: it must reach the service's files.
chmod 755 "$WORK"
PIDS=()
XVFB_PID=

log() { echo "demo-network: $*" >&2; }

# Namespaces of earlier runs whose script no longer runs.
sweep() {
  local ns pid
  for ns in $(ip netns list 2>/dev/null | awk '{print $1}' | grep -E '^lhdemo[0-9]+-' || true); do
    pid=${ns#lhdemo}
    pid=${pid%%-*}
    if ! kill -0 "$pid" 2>/dev/null; then ip netns del "$ns" 2>/dev/null || true; fi
  done
}

cleanup() {
  local status=$?
  set +e
  trap - EXIT INT TERM
  local i
  for ((i = ${#PIDS[@]} - 1; i >= 0; i--)); do kill -TERM "${PIDS[i]}" 2>/dev/null; done
  for pid in "${PIDS[@]}"; do
    # The console closes once a running scan has ended, and saves its files.
    local tries=50
    [ "$pid" = "${CONSOLE_PID:-}" ] && tries=150
    for _ in $(seq "$tries"); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
    kill -KILL "$pid" 2>/dev/null
    wait "$pid" 2>/dev/null
  done
  [ -n "$XVFB_PID" ] && { kill -TERM "$XVFB_PID" 2>/dev/null; wait "$XVFB_PID" 2>/dev/null; }
  ip netns del "$HOST_NS" 2>/dev/null
  ip netns del "$LAN_NS" 2>/dev/null
  if [ "$KEEP_LOGS" = 1 ]; then log "logs kept in $WORK"; else rm -rf "$WORK"; fi
  exit "$status"
}
trap cleanup EXIT
trap 'exit 130' INT
trap 'exit 143' TERM

# Starts a program inside a namespace in the background; its output goes to WORK/<name>.log.
start_in() {
  local ns=$1 name=$2
  shift 2
  ip netns exec "$ns" "$@" >"$WORK/$name.log" 2>&1 &
  PIDS+=($!)
}

wait_for() {
  local what=$1 test=$2
  for _ in $(seq 100); do
    if eval "$test"; then return 0; fi
    sleep 0.1
  done
  log "$what did not come up; its log:"
  cat "$WORK/$what.log" >&2 || true
  exit 1
}

# ---- The network: host namespace <-> segment namespace over one veth pair.
sweep
ip netns add "$HOST_NS"
ip netns add "$LAN_NS"
ip -n "$HOST_NS" link set lo up
ip -n "$LAN_NS" link set lo up
ip link add "$ID-h" type veth peer name "$ID-l"
ip link set "$ID-h" netns "$HOST_NS"
ip link set "$ID-l" netns "$LAN_NS"
ip -n "$HOST_NS" link set "$ID-h" name "$HOST_IF" address 02:00:00:4C:48:01
ip -n "$LAN_NS" link set "$ID-l" name "$LAN_IF"
ip -n "$HOST_NS" addr add "$HOST_ADDR/24" dev "$HOST_IF"
ip -n "$LAN_NS" addr add "$SUBNET.2/24" dev "$LAN_IF"
ip -n "$HOST_NS" link set "$HOST_IF" up
ip -n "$LAN_NS" link set "$LAN_IF" up

# ---- Device servers: a mix of models and states on layer 2, each also on TCP 4606 at its
# address; and a few on another subnet, routed, that only TCP reaches (added by hand as remote).
# One description per device feeds every simulator that serves it (l2devsim: layer 2 and TCP;
# webdevsim: its /goforms web interface, HTTPS for the secured ones), so they tell the same.
SIM_CONF=$WORK/l2devsim.conf
WEB_CONF=$WORK/webdevsim.conf
: >"$WEB_CONF"
MACS=()
REMOTE=3
REMOTE_ADDRS=()
# model bytes of the MAC, their codes and port counts as the console's model table has them:
# DS-1, DS-4, DS-8, RTS-4 (grace line), KX-EX1 (second line), SDS-2, ES-8; 0C is a DS-1 too.
models=(07 09 0A 15 21 1A 1F)
codes=(DS-1 DS-4 DS-8 RTS-4 KX-EX1 SDS-2 ES-8)
ports=(1 4 8 4 1 2 8)
# describe_server MAC CODE PORTS ADDRESS GATEWAY VERSION SECURE [extra l2devsim lines]
describe_server() {
  local mac=$1 code=$2 nports=$3 address=$4 gateway=$5 version=$6 secure=$7
  shift 7
  local host
  host=$code-$(echo "${mac:12}" | tr -d :)
  echo "[device]"
  echo "mac = $mac"
  echo "version = $version"
  echo "num_ports = $nports"
  echo "stored = $address/255.255.255.0/$gateway"
  [ "$secure" = 1 ] && echo "capabilities = 0x0C"
  local line
  for line in "$@"; do echo "$line"; done
  echo
  printf 'address=%s;mask=255.255.255.0;gateway=%s;version=%s;ports=%d;hostname=%s;secure=%d\n' \
    "$address" "$gateway" "$version" "$nports" "$host" "$secure" >>"$WEB_CONF"
}
{
  echo "[simulator]"
  echo "spread_ms = 300"
  echo
  for ((n = 1; n <= SERVERS; n++)); do
    i=$(((n - 1) % ${#models[@]}))
    mac=$(printf '02:5A:C7:%s:00:%02X' "${models[i]}" "$n")
    MACS+=("$mac")
    extra=("name = Calvorin 10.$((n % 4))" "boot_timeout = 5" "$(printf 'item7 = 00%02X0000%04X' $((40 + n % 3)) "$n")")
    [ "${models[i]}" = 21 ] && extra+=("hardware_line = 1")
    describe_server "$mac" "${codes[i]}" "${ports[i]}" "$SUBNET.$((10 + n))" "$HOST_ADDR" "Calvorin 10.$((n % 4))" \
      $((n % 5 == 0 ? 1 : 0)) "${extra[@]}"
  done
  for ((n = 1; n <= REMOTE; n++)); do
    REMOTE_ADDRS+=("$REMOTE_SUBNET.$((10 + n))")
    describe_server "$(printf '02:5A:C7:0C:01:%02X' "$n")" DS-1 1 "$REMOTE_SUBNET.$((10 + n))" "$REMOTE_SUBNET.1" \
      "Calvorin 9.0$n" 0 "fault = id * drop"
  done
} >"$SIM_CONF"
# The devices' addresses, where their TCP side listens.
for ((n = 1; n <= SERVERS; n++)); do ip -n "$LAN_NS" addr add "$SUBNET.$((10 + n))/24" dev "$LAN_IF"; done
for a in "${REMOTE_ADDRS[@]}"; do ip -n "$LAN_NS" addr add "$a/24" dev "$LAN_IF"; done
ip -n "$HOST_NS" route add "$REMOTE_SUBNET.0/24" via "$SUBNET.2"
start_in "$LAN_NS" l2devsim "$BIN/l2devsim" --ifname "$LAN_IF" --config "$SIM_CONF" --ready-file "$WORK/l2devsim.ready"
wait_for l2devsim '[ -e "$WORK/l2devsim.ready" ]'
start_in "$LAN_NS" webdevsim "$BIN/webdevsim" --devices-file "$WEB_CONF" --log "$WORK/webdevsim.jsonl" \
  --ready-file "$WORK/webdevsim.ready"
wait_for webdevsim '[ -e "$WORK/webdevsim.ready" ]'

# ---- IO-Link masters on UDP 4606, each at its own address. One description per master: its
# part number (the first four digits of its serial number), its ports and its model's long name,
# as the console's model table has them; iolinksim serves discovery and the web API from it.
MASTERS=4
masters=()
mparts=(7101 7102 7201 7302)
mports=(4 8 4 8)
mnames=("Jaxter IO-Link Master 4 EtherNet/IP" "Jaxter IO-Link Master 8 EtherNet/IP" "Jaxter IO-Link Master 4 PROFINET"
  "Jaxter IO-Link Master 8 Modbus TCP")
for ((n = 1; n <= MASTERS; n++)); do
  ip -n "$LAN_NS" addr add "$SUBNET.$((100 + n))/24" dev "$LAN_IF"
  masters+=(--master "id=${mparts[n - 1]}0$(printf '%03d' "$n");model=${mnames[n - 1]};ports=${mports[n - 1]};mac=02:5A:C7:90:00:$(printf '%02X' "$n");ip=$SUBNET.$((100 + n))/255.255.255.0/$HOST_ADDR;version=2.1.$n")
done
# Their web API on each master's address, over HTTP and HTTPS (a certificate of their own).
openssl req -x509 -newkey rsa:2048 -nodes -keyout "$WORK/iolm-key.pem" -out "$WORK/iolm-cert.pem" -days 30 \
  -subj /CN=iolm >/dev/null 2>&1
start_in "$LAN_NS" iolinksim "$BIN/iolinksim" --ifname "$LAN_IF" "${masters[@]}" --ready-file "$WORK/iolinksim.ready" \
  --http-port 80 --https-port 443 --cert "$WORK/iolm-cert.pem" --key "$WORK/iolm-key.pem" --log "$WORK/iolinksim.jsonl"
wait_for iolinksim '[ -e "$WORK/iolinksim.ready" ]'

# ---- Managed switches on UDP 5010.
SWITCHES=3
switches=()
smodels=(80 82 87)
snames=(BMS-5T BMS-8T BMS-16T)
for ((n = 1; n <= SWITCHES; n++)); do
  ip -n "$LAN_NS" addr add "$SUBNET.$((200 + n))/24" dev "$LAN_IF"
  switches+=(--switch "mac=02:5A:C7:${smodels[n - 1]}:00:$(printf '%02X' "$n"),ip=$SUBNET.$((200 + n)),mask=255.255.255.0,gw=$HOST_ADDR,model=${snames[n - 1]}")
done
start_in "$LAN_NS" bf-switch-sim "$BIN/bf-switch-sim" --log "$WORK/bf-switch-sim.jsonl" "${switches[@]}"
wait_for bf-switch-sim 'grep -qs ready "$WORK/bf-switch-sim.jsonl" "$WORK/bf-switch-sim.log"'

# ---- The raw-frame service of the host namespace, on a socket of its own.
export LHDRV_SOCKET=$WORK/lhdrv.sock
export LHDRV_PIDFILE=$WORK/lhdrvd.pid
GROUP=root
if [ -n "${SUDO_GID:-}" ] && [ "${SUDO_UID:-0}" != 0 ]; then GROUP=$SUDO_GID; fi
start_in "$HOST_NS" lhdrvd "$BIN/lhdrvd" --socket "$LHDRV_SOCKET" --pidfile "$LHDRV_PIDFILE" --group "$GROUP"
wait_for lhdrvd '[ -S "$LHDRV_SOCKET" ] && [ -s "$LHDRV_PIDFILE" ]'

facts() {
  echo "HOST_NS=$HOST_NS"
  echo "LAN_NS=$LAN_NS"
  echo "HOST_IF=$HOST_IF"
  echo "HOST_ADDR=$HOST_ADDR/24"
  echo "LHDRV_SOCKET=$LHDRV_SOCKET"
  echo "LHDRV_PIDFILE=$LHDRV_PIDFILE"
  echo "LHDRVD_PID=$(cat "$LHDRV_PIDFILE")"
  echo "DEVICE_SERVERS=$SERVERS"
  echo "DEVICE_SERVER_MACS=$(IFS=,; echo "${MACS[*]}")"
  echo "REMOTE_DEVICE_SERVERS=$(IFS=,; echo "${REMOTE_ADDRS[*]}")"
  echo "WEB_DEVICE_SERVERS=$(grep -c . "$WEB_CONF")"
  echo "WEBDEVSIM_LOG=$WORK/webdevsim.jsonl"
  echo "IOLINK_MASTERS=$MASTERS"
  echo "SWITCHES=$SWITCHES"
  echo "WORK=$WORK"
}

if [ "$MODE" = facts ]; then
  facts
  echo READY
  # Until stopped; the trap tears everything down.
  while :; do sleep 1; done
fi

# ---- A display for the console: the user's own X server when it has a local socket (the
# namespace has no way to the user's network), else a private Xvfb inside the console's
# namespace, reachable only from there.
SCREENSHOT_NOTE=
if [[ "${DISPLAY:-}" =~ ^(unix)?:([0-9]+)(\.[0-9]+)?$ ]] && [ -S "/tmp/.X11-unix/X${BASH_REMATCH[2]}" ]; then
  CONSOLE_DISPLAY=$DISPLAY
else
  command -v Xvfb >/dev/null || { log "no usable DISPLAY and no Xvfb (install xvfb)"; exit 1; }
  # Xvfb picks a free display and writes its number to the descriptor it is given.
  mkfifo "$WORK/xvfb.fifo"
  exec {fd}<>"$WORK/xvfb.fifo"
  ip netns exec "$HOST_NS" Xvfb -displayfd "$fd" -nolisten tcp -nolisten unix -screen 0 1280x800x24 \
    >"$WORK/xvfb.log" 2>&1 &
  XVFB_PID=$!
  read -r -t 10 -u "$fd" number || { log "Xvfb did not start"; cat "$WORK/xvfb.log" >&2; exit 1; }
  exec {fd}>&-
  CONSOLE_DISPLAY=:$number
  SCREENSHOT_NOTE="The console runs on a private X server in namespace $HOST_NS. To see it, take a screenshot:
  sudo ip netns exec $HOST_NS $BIN/lh-screenshot --display $CONSOLE_DISPLAY demo.png"
fi

# The console runs as the user who asked for the demo (only lhdrvd is privileged).
AS_USER=()
if [ -n "${SUDO_UID:-}" ] && [ "$SUDO_UID" != 0 ]; then
  AS_USER=(setpriv --reuid="$SUDO_UID" --regid="$SUDO_GID" --init-groups --reset-env)
fi

# ---- The console's own folder, new for every run: it keeps its settings, session and event
# log beside its program, and the demo shows what a new user sees, with the start-up scan on.
# LHLib runs the lhdrvctl found beside it.
CONSOLE_DIR=$WORK/console
mkdir -p "$CONSOLE_DIR"
for f in lthd libLHLib.so libBFLib.so libJXLib.so lhdrvctl lhdrvd; do
  ln "$BIN/$f" "$CONSOLE_DIR/$f" 2>/dev/null || cp "$BIN/$f" "$CONSOLE_DIR/$f"
done
if [ -d "$BIN/help" ]; then ln -s "$BIN/help" "$CONSOLE_DIR/help"; fi
printf '[SETTINGS]\nAlwaysScanNetwork=1\nEnableLogging=1\n' >"$CONSOLE_DIR/LTHDCfg.ini"
if [ ${#AS_USER[@]} -gt 0 ]; then
  # The user writes the folder; the program and its libraries stay as built.
  chown "$SUDO_UID:$SUDO_GID" "$CONSOLE_DIR" "$CONSOLE_DIR/LTHDCfg.ini"
fi

log "network up: $SERVERS device servers (layer 2 and TCP) on $SUBNET.0/24, $REMOTE more on $REMOTE_SUBNET.0/24 (TCP only: ${REMOTE_ADDRS[*]}), $MASTERS IO-Link masters, $SWITCHES switches"
log "lhdrvd on $LHDRV_SOCKET; console in namespace $HOST_NS on display $CONSOLE_DISPLAY"
[ -n "$SCREENSHOT_NOTE" ] && log "$SCREENSHOT_NOTE"
if [ "$KEEP_LOGS" = 1 ]; then kept="kept after the demo"; else kept="removed after the demo; --keep-logs keeps them"; fi
log "the console's settings, session and event log: $CONSOLE_DIR ($kept)"
log "close the console or press Ctrl-C to end the demo"

console_env=(env "DISPLAY=$CONSOLE_DISPLAY" "LHDRV_SOCKET=$LHDRV_SOCKET" "LHDRV_PIDFILE=$LHDRV_PIDFILE")
# Without a session bus the file dialogs would warn on every use that they cannot store
# their own view settings; keep those in memory for the demo.
[ -z "${DBUS_SESSION_BUS_ADDRESS:-}" ] && console_env+=("GSETTINGS_BACKEND=memory")
if [ -n "${SUDO_USER:-}" ]; then
  user_home=$(getent passwd "$SUDO_USER" | cut -d: -f6)
  console_env+=("HOME=$user_home")
  if [ -z "${XAUTHORITY:-}" ] && [ -f "$user_home/.Xauthority" ]; then XAUTHORITY=$user_home/.Xauthority; fi
fi
[ -n "${XAUTHORITY:-}" ] && [ "$CONSOLE_DISPLAY" = "${DISPLAY:-}" ] && console_env+=("XAUTHORITY=$XAUTHORITY")
ip netns exec "$HOST_NS" "${AS_USER[@]}" "${console_env[@]}" "$CONSOLE_DIR/lthd" "${CONSOLE_ARGS[@]}" &
CONSOLE_PID=$!
PIDS+=("$CONSOLE_PID")
set +e
wait "$CONSOLE_PID"
status=$?
set -e
log "the console ended ($status)"
exit 0
