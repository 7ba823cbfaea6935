#!/usr/bin/env bash
# The project as others use it: a build for installing (no tests, no benchmarks, prefix /usr),
# its exports, `cmake --install` into a temporary prefix, the installed headers compiled from
# that prefix alone, qorrun from the prefix running the tour, the consumer program
# (examples/consumer) built with the CMake package and with pkg-config and run, the project
# included by a parent project (add_subdirectory and FetchContent), and the Debian packages
# built, looked into and installed. With QOR_PACKAGE_INSTALL=1 (CI, as root on a throwaway
# machine) the packages are installed with apt-get and the tour and the consumer run from
# /usr; otherwise they are unpacked into a temporary folder and run from there.
# Usage: tools/package_test.sh   (builds into build/package, or $QOR_PACKAGE_BUILD)
set -euo pipefail
cd "$(dirname "$0")/.."
source=$(pwd)
build=$(realpath -m "${QOR_PACKAGE_BUILD:-build/package}")
jobs=$(nproc)
work=$(mktemp -d "${TMPDIR:-/tmp}/qorasc-package.XXXXXX")
trap 'rm -rf "$work"' EXIT

step() { echo "--- $*"; }
fail() {
  echo "package test: $*" >&2
  exit 1
}

step "build for installing ($build)"
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQOR_TESTS=OFF -DQOR_BENCH=OFF \
  -DCMAKE_INSTALL_PREFIX=/usr >/dev/null
cmake --build "$build" -j "$jobs" >/dev/null
python3 tests/packaging/exports_test.py "$build/bin/libqorrun.so.1" "$build/bin/libqorasc.so" \
  cmake/qorrun.exports
version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$build/CMakeCache.txt")
libdir=$(sed -n 's/^CMAKE_INSTALL_LIBDIR:PATH=//p' "$build/CMakeCache.txt")

step "install into a temporary prefix"
prefix=$work/prefix
cmake --install "$build" --prefix "$prefix" >/dev/null
plugin=$prefix/$libdir/qorrun/drivers/libqorasc.so
for file in bin/qorrun "$libdir/libqorrun.so.1" "$libdir/libqorrun.so" \
  "$libdir/qorrun/drivers/libqorasc.so" include/qorasc/version.h include/qorasc/file_statements.h \
  "$libdir/cmake/qorasc/qorascConfig.cmake" "$libdir/pkgconfig/qorrun.pc" \
  "$libdir/pkgconfig/qorasc.pc" share/man/man1/qorrun.1.gz share/doc/qorasc/examples/tour.qor \
  share/doc/qorasc/LICENSE; do
  [ -e "$prefix/$file" ] || fail "not installed: $file"
done
# (Outputs are read whole before they are searched: grep -q ending a pipe early would make the
# writer fail, and pipefail this script.)
dynamic=$(readelf -d "$plugin")
grep -q 'RUNPATH.*\[\$ORIGIN/\.\./\.\.\]' <<<"$dynamic" || fail "the plug-in's RUNPATH"
! grep -q SONAME <<<"$dynamic" || fail "the plug-in has a SONAME"
libraries=$(ldd "$plugin")
grep -q "libqorrun.so.1 => $prefix/" <<<"$libraries" ||
  fail "the plug-in does not find libqorrun in its prefix: $libraries"
man -l "$prefix/share/man/man1/qorrun.1.gz" >/dev/null 2>"$work/man.err" &&
  ! grep -q . "$work/man.err" || fail "the manual page: $(cat "$work/man.err")"
grep -q "^\.TH QORRUN 1 .* \"qorasc $version\"" <<<"$(zcat "$prefix/share/man/man1/qorrun.1.gz")" ||
  fail "the manual page does not name version $version"

step "installed headers compile from the prefix alone"
for header in "$prefix"/include/qorasc/*.h; do
  echo "#include <qorasc/$(basename "$header")>" |
    g++ -std=c++20 -Wall -Wextra -Werror -fsyntax-only -I"$prefix/include" -x c++ - ||
    fail "include/qorasc/$(basename "$header") does not compile on its own"
done

# The tour from an installed qorrun: in a folder of its own, with the driver where the runner
# looks by itself when it can say its version (it then knows its installed folder), else named.
run_tour() {
  local qorrun=$1 tour=$2
  mkdir -p "$work/tour" && (
    cd "$work/tour"
    if "$qorrun" --version >/dev/null 2>&1; then
      env -u QORASC_DRIVER "$qorrun" "$tour" >"$work/tour.out"
      grep -qF "$version" <<<"$("$qorrun" --version)" || fail "qorrun --version does not say $version"
    else
      echo "(qorrun without --version: the driver is named with QORASC_DRIVER)"
      QORASC_DRIVER=$3 "$qorrun" "$tour" >"$work/tour.out"
    fi
  ) || fail "the tour failed with $qorrun: $(tail -n 5 "$work/tour.out")"
  echo "tour: $(wc -l <"$work/tour.out") lines"
}
step "the tour with qorrun from the prefix"
run_tour "$prefix/bin/qorrun" "$prefix/share/doc/qorasc/examples/tour.qor" "$plugin"

step "consumer built with find_package(qorasc)"
cmake -S examples/consumer -B "$work/consumer" -DCMAKE_PREFIX_PATH="$prefix" >/dev/null
cmake --build "$work/consumer" >/dev/null
"$work/consumer/qorasc_consumer"

step "consumer built with pkg-config"
export PKG_CONFIG_PATH=$prefix/$libdir/pkgconfig
[ "$(pkg-config --modversion qorasc)" = "$version" ] || fail "pkg-config --modversion qorasc"
# shellcheck disable=SC2046  # the flags are words
g++ -std=c++20 -Wall -Wextra -Werror examples/consumer/main.cpp -o "$work/consumer-pc" \
  $(pkg-config --cflags --libs qorasc) \
  -DQORASC_DRIVER_PATH="\"$(pkg-config --variable=driver qorasc)\"" \
  -Wl,-rpath,"$(pkg-config --variable=libdir qorrun)"
"$work/consumer-pc"
# The README's program, as its text shows it.
sed -n '/^<!-- count.cpp/,/^```$/p' README.md | sed '1,2d;$d' >"$work/count.cpp"
# shellcheck disable=SC2046
g++ -std=c++20 -Wall -Wextra -Werror "$work/count.cpp" $(pkg-config --cflags --libs qorrun) \
  -Wl,-rpath,"$(pkg-config --variable=libdir qorrun)" -o "$work/count"
printf 'one\ntwo\nthree\n' >"$work/three.txt"
[ "$("$work/count" "$(pkg-config --variable=driver qorasc)" "$work/three.txt")" = "3 records" ] ||
  fail "the README's program does not count 3 records"
unset PKG_CONFIG_PATH

# The parent builds with -Wall -Wextra -Wshadow -Werror of its own, with GCC and with Clang.
for parent in gcc:OFF gcc:ON clang:OFF; do
  compiler=${parent%:*} mode=${parent#*:}
  step "a parent project including qorasc ($compiler, FetchContent $mode)"
  if [ "$compiler" = clang ]; then cc=clang cxx=clang++; else cc=gcc cxx=g++; fi
  CC=$cc CXX=$cxx cmake -S tests/packaging/parent -B "$work/parent-$compiler-$mode" \
    -DQORASC_SOURCE="$source" -DQORASC_FETCH="$mode" >/dev/null
  cmake --build "$work/parent-$compiler-$mode" -j "$jobs" >"$work/parent.log" ||
    fail "the parent project does not build: $(grep -m 5 -E 'error|warning' "$work/parent.log")"
  "$work/parent-$compiler-$mode/consumer/qorasc_consumer"
done

step "Debian packages"
rm -f "$build"/*.deb
(cd "$build" && cpack -G DEB >/dev/null)
runtime=$(ls "$build"/qorasc_"$version"_*.deb)
development=$(ls "$build"/qorasc-dev_"$version"_*.deb)
depends=$(dpkg-deb -f "$runtime" Depends)
echo "qorasc depends on: $depends"
for needed in libc6 libstdc++6 libncursesw6; do
  grep -q "$needed" <<<"$depends" || fail "qorasc does not depend on $needed"
done
grep -qF "qorasc (= $version)" <<<"$(dpkg-deb -f "$development" Depends)" ||
  fail "qorasc-dev does not depend on qorasc (= $version)"
dpkg-deb -c "$runtime" >"$work/runtime.list"
for file in ./usr/bin/qorrun "./usr/$libdir/libqorrun.so.1" \
  "./usr/$libdir/qorrun/drivers/libqorasc.so" ./usr/share/man/man1/qorrun.1.gz \
  ./usr/share/doc/qorasc/examples/tour.qor ./usr/share/doc/qorasc/LICENSE; do
  grep -qF " $file" "$work/runtime.list" || fail "not in the runtime package: $file"
done
dpkg-deb -c "$development" >"$work/development.list"
grep -qF ./usr/include/qorasc/file_statements.h "$work/development.list" ||
  fail "no headers in the development package"

if [ "${QOR_PACKAGE_INSTALL:-0}" = 1 ]; then
  step "install the packages and run the tour with /usr/bin/qorrun"
  export DEBIAN_FRONTEND=noninteractive
  apt-get install -y -qq "$runtime" "$development" >/dev/null
  run_tour /usr/bin/qorrun /usr/share/doc/qorasc/examples/tour.qor \
    "/usr/$libdir/qorrun/drivers/libqorasc.so"
  cmake -S examples/consumer -B "$work/consumer-system" >/dev/null
  cmake --build "$work/consumer-system" >/dev/null
  "$work/consumer-system/qorasc_consumer"
else
  step "unpack the packages and run the tour from them"
  dpkg-deb -x "$runtime" "$work/root"
  dpkg-deb -x "$development" "$work/root"
  run_tour "$work/root/usr/bin/qorrun" "$work/root/usr/share/doc/qorasc/examples/tour.qor" \
    "$work/root/usr/$libdir/qorrun/drivers/libqorasc.so"
fi
echo "package test: all passed"
