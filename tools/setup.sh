#!/usr/bin/env bash
# Installs what building and testing need on a fresh Debian machine (run as root).
set -euo pipefail
packages=(g++ g++-multilib cmake make googletest libbenchmark-dev libncurses-dev lib32ncurses-dev
          clang libclang-rt-14-dev valgrind tmux python3 pkg-config dpkg-dev file man-db
          libedit-dev strace)
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq
  apt-get install -y -qq "${missing[@]}"
fi
