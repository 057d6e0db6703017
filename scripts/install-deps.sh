#!/usr/bin/env bash
# Installs everything the suite needs to build and test on Debian 12.
set -euo pipefail
if [ "$(id -u)" -ne 0 ]; then
  exec sudo -E "$0" "$@"
fi
export DEBIAN_FRONTEND=noninteractive
pkgs=(
  build-essential cmake ninja-build pkg-config git python3
  clang libclang-rt-14-dev
  libgtest-dev libgmock-dev
  libwxgtk3.2-dev libwxgtk-webview3.2-dev libwebkit2gtk-4.0-dev
  libcurl4-openssl-dev libssl-dev libminizip-dev zlib1g-dev
  libcpp-httplib-dev
  iproute2 iputils-ping procps psmisc tcpdump tshark socat poppler-utils ghostscript
  xvfb xauth x11-utils xdg-utils openbox
  nginx openssl zip python3
  tftpd-hpa tftp-hpa nftables curl libwrap0 libpcre2-8-0
  vsftpd
  strace
  libgtk-3-dev poppler-utils
)
# Servers that tests start themselves, inside their own namespaces; never as services here.
daemons=(tftpd-hpa nginx vsftpd)
missing=()
for p in "${pkgs[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  apt-get update -q
  # A policy-rc.d answering 101 keeps the packages' scripts from starting their daemons
  # in the machine's own namespace while they install.
  policy=/usr/sbin/policy-rc.d
  own_policy=0
  if [ ! -e "$policy" ]; then
    printf '#!/bin/sh\nexit 101\n' >"$policy"
    chmod 755 "$policy"
    own_policy=1
  fi
  rc=0
  apt-get install -y -q --no-install-recommends "${missing[@]}" || rc=$?
  if [ "$own_policy" -eq 1 ]; then rm -f "$policy"; fi
  [ "$rc" -eq 0 ] || exit "$rc"
fi
# Stop and disable whatever of them got started anyway (an existing policy, systemd).
for d in "${daemons[@]}"; do
  if [ -d /run/systemd/system ] && command -v systemctl >/dev/null; then
    systemctl disable --now "$d.service" >/dev/null 2>&1 || true
    systemctl disable --now "$d.socket" >/dev/null 2>&1 || true
  elif [ -x "/etc/init.d/$d" ]; then
    if "/etc/init.d/$d" status >/dev/null 2>&1; then "/etc/init.d/$d" stop >/dev/null 2>&1 || true; fi
    update-rc.d "$d" disable >/dev/null 2>&1 || true
  fi
done

# atftpd conflicts with tftpd-hpa as a package, and tests need both servers: its binary is
# unpacked from Debian's package into a folder of its own (its libraries come from pkgs above).
atftpd_root=/opt/lanterhold-test/atftpd
if [ ! -x "$atftpd_root/usr/sbin/atftpd" ]; then
  work=$(mktemp -d)
  chmod 755 "$work"  # apt downloads as _apt
  trap 'rm -rf "$work"' EXIT
  (cd "$work" && apt-get download -q atftpd)
  mkdir -p "$atftpd_root"
  dpkg-deb -x "$work"/atftpd_*.deb "$atftpd_root"
fi
