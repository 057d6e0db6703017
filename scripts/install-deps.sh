#!/usr/bin/env bash
# Installs everything the suite needs to build and test on Debian 12.
set -euo pipefail
if [ "$(id -u)" -ne 0 ]; then
  exec sudo -E "$0" "$@"
fi
export DEBIAN_FRONTEND=noninteractive
pkgs=(
  build-essential cmake ninja-build pkg-config git
  clang libclang-rt-14-dev
  libgtest-dev libgmock-dev
  libwxgtk3.2-dev libwxgtk-webview3.2-dev
  libcurl4-openssl-dev libssl-dev libminizip-dev zlib1g-dev
  iproute2 iputils-ping procps psmisc tcpdump tshark socat
  xvfb xauth
  nginx openssl zip python3
)
missing=()
for p in "${pkgs[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  apt-get update -q
  # Servers (nginx) are started by the tests inside their own namespaces, never here:
  # a temporary policy-rc.d keeps the package scripts from starting them.
  policy=/usr/sbin/policy-rc.d
  own_policy=0
  if [ ! -e "$policy" ]; then
    printf '#!/bin/sh\nexit 101\n' >"$policy"
    chmod 0755 "$policy"
    own_policy=1
  fi
  status=0
  apt-get install -y -q --no-install-recommends "${missing[@]}" || status=$?
  if [ "$own_policy" -eq 1 ]; then
    rm -f "$policy"
  fi
  [ "$status" -eq 0 ] || exit "$status"
  # Should a package script have started nginx all the same, stop it.
  if [ -s /run/nginx.pid ] && kill -0 "$(cat /run/nginx.pid)" 2>/dev/null; then
    if command -v systemctl >/dev/null && systemctl is-active --quiet nginx 2>/dev/null; then
      systemctl stop nginx || true
      systemctl disable nginx 2>/dev/null || true
    else
      nginx -s stop 2>/dev/null || kill "$(cat /run/nginx.pid)" 2>/dev/null || true
    fi
  fi
fi
