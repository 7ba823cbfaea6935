#!/usr/bin/env bash
# Installs what the project needs on a fresh Debian 12 machine (run as root).
#   tools/setup.sh         building (the native preset) and the quick start: the compiler,
#                          CMake, GoogleTest, ncurses and libedit, and /etc/services (netbase)
#   tools/setup.sh --all   also what the tests, fuzzing, measuring and packaging need: the
#                          i386 libraries, Python, tmux, strace, Google Benchmark, Clang and
#                          LLVM (fuzzers, the Clang parent build), valgrind, pkg-config, man-db,
#                          and build-essential, debhelper and lintian for the Debian packages
set -euo pipefail
packages=(g++ cmake make googletest libncurses-dev libedit-dev netbase)
case ${1:-} in
  "") ;;
  --all)
    packages+=(g++-multilib lib32ncurses-dev python3 tmux libbenchmark-dev clang
               libclang-rt-14-dev llvm valgrind strace pkg-config build-essential debhelper
               lintian file man-db)
    ;;
  *)
    echo "usage: tools/setup.sh [--all]" >&2
    exit 2
    ;;
esac
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq
  apt-get install -y -qq "${missing[@]}"
fi
