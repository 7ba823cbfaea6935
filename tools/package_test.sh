#!/usr/bin/env bash
# The project as others use it: a build for installing (no tests, no benchmarks, prefix /usr),
# its exports, `cmake --install` into a temporary prefix, the installed headers compiled from
# that prefix alone, qorrun from the prefix running the tour, the consumer program
# (examples/consumer) built with the CMake package and with pkg-config and run, the paths those
# hand out, the project included by a parent project with strict warnings (add_subdirectory and
# FetchContent, GCC and Clang), and the Debian packages (tools/debs.sh) built, looked into and
# checked by lintian. With QOR_PACKAGE_INSTALL=1 (as root) the packages are installed with
# apt-get, the tour and the consumer run from /usr, and the packages are purged again, whatever
# the outcome; otherwise they are unpacked into a temporary folder and run from there.
# Usage: tools/package_test.sh   (builds into build/package, or $QOR_PACKAGE_BUILD)
set -euo pipefail
cd "$(dirname "$0")/.."
source=$(pwd)
build=$(realpath -m "${QOR_PACKAGE_BUILD:-build/package}")
jobs=$(nproc)
work=$(mktemp -d "${TMPDIR:-/tmp}/qorasc-package.XXXXXX")
# Packages installed system-wide (QOR_PACKAGE_INSTALL=1) are purged whatever the outcome: a
# stale /usr/bin/qorrun would otherwise answer the next `qorrun` on this machine.
purge_installed=0
purge_packages() {
  if [ "$purge_installed" = 1 ]; then
    purge_installed=0
    dpkg --purge qorasc-dev qorasc-dbgsym qorasc libqorrun1-dbgsym libqorrun1 >/dev/null
  fi
}
trap 'purge_packages; rm -rf "$work"' EXIT
trap 'exit 130' INT
trap 'exit 143' TERM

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
# An installed qorrun's --help ends with where its documentation is.
help_names_documentation() {
  local last
  last=$("$1" --help | tail -n 1)
  [ "$last" = "Documentation: the manual page qorrun(1) and $2." ] ||
    fail "$1 --help ends with '$last', not the manual page and $2"
}
step "the tour with qorrun from the prefix"
run_tour "$prefix/bin/qorrun" "$prefix/share/doc/qorasc/examples/tour.qor" "$plugin"
help_names_documentation "$prefix/bin/qorrun" "README.md in $(realpath "$prefix")/share/doc/qorasc"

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

step "the paths the CMake package and pkg-config give are plain, each once"
cmake -S tests/packaging/paths -B "$work/paths" -DCMAKE_PREFIX_PATH="$prefix" >"$work/paths.log" ||
  fail "$(cat "$work/paths.log")"
plain() {
  case $2 in
    /*/./* | */. | */../* | */.. | *//* | */) fail "$1 is not a plain path: $2" ;;
    /*) [ -e "$2" ] || fail "$1 does not exist: $2" ;;
    *) fail "$1 is not absolute: $2" ;;
  esac
}
for variable in qorrun:libdir qorrun:includedir qorasc:driver; do
  plain "pkg-config --variable=${variable#*:} ${variable%:*}" \
    "$(pkg-config --variable="${variable#*:}" "${variable%:*}")"
done
for module in qorrun qorasc; do
  words=$(pkg-config --cflags --libs "$module")
  [ "$(grep -o -- '-I' <<<"$words" | wc -l)" = 1 ] || fail "pkg-config $module: $words"
  for word in $words; do
    case $word in -I* | -L*) plain "pkg-config --cflags --libs $module" "${word:2}" ;; esac
  done
done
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
debs=$build/debs
bash tools/debs.sh "$debs" >/dev/null
deb() { echo "$debs/${1}_${version}_$(dpkg --print-architecture).deb"; }
for package in libqorrun1 qorasc qorasc-dev libqorrun1-dbgsym qorasc-dbgsym; do
  [ -e "$(deb $package)" ] || fail "no package $package: $(ls "$debs")"
  [ "$(dpkg-deb -f "$(deb $package)" Version)" = "$version" ] ||
    fail "$package is not version $version (debian/changelog)"
done
field() { dpkg-deb -f "$(deb "$1")" "$2"; }
for needed in libc6 libstdc++6 libncursesw6; do
  grep -q "$needed" <<<"$(field libqorrun1 Depends)" || fail "libqorrun1 does not depend on $needed"
done
grep -qF "libqorrun1 (= $version)" <<<"$(field qorasc Depends)" ||
  fail "qorasc does not depend on libqorrun1 (= $version)"
for needed in "libqorrun1 (= $version)" "qorasc (= $version)"; do
  grep -qF "$needed" <<<"$(field qorasc-dev Depends)" || fail "qorasc-dev does not depend on $needed"
done
# The library and the development files of two architectures can be installed side by side;
# qorasc cannot (one /usr/bin/qorrun), and its plug-in serves only programs of its own.
for expected in libqorrun1:same qorasc-dev:same qorasc:no; do
  [ "$(field "${expected%:*}" Multi-Arch)" = "${expected#*:}" ] ||
    fail "${expected%:*} has Multi-Arch '$(field "${expected%:*}" Multi-Arch)'"
done
dpkg-deb -e "$(deb libqorrun1)" "$work/control"
grep -qx "libqorrun 1 libqorrun1 (>= $version)" "$work/control/shlibs" || fail "libqorrun1's shlibs"
grep -qx "activate-noawait ldconfig" "$work/control/triggers" || fail "libqorrun1's triggers"
[ ! -e "$work/control/postinst" ] || fail "libqorrun1 has a postinst (ldconfig goes by trigger)"
contents() { dpkg-deb -c "$(deb "$1")" | awk '{ print $6 }'; }
has() {
  local package=$1 list
  shift
  list=$(contents "$package")
  for file in "$@"; do grep -qxF "$file" <<<"$list" || fail "not in $package: $file"; done
}
has libqorrun1 "./usr/$libdir/libqorrun.so.1.0.0" "./usr/$libdir/libqorrun.so.1"
has qorasc ./usr/bin/qorrun "./usr/$libdir/qorrun/drivers/libqorasc.so" \
  ./usr/share/man/man1/qorrun.1.gz ./usr/share/doc/qorasc/examples/tour.qor
has qorasc-dev ./usr/include/qorasc/file_statements.h "./usr/$libdir/libqorrun.so" \
  "./usr/$libdir/cmake/qorasc/qorascConfig.cmake" "./usr/$libdir/pkgconfig/qorrun.pc"
for package in libqorrun1 qorasc qorasc-dev; do
  has $package "./usr/share/doc/$package/copyright" "./usr/share/doc/$package/changelog.gz"
done
for package in libqorrun1 qorasc qorasc-dev; do dpkg-deb -x "$(deb $package)" "$work/root"; done
python3 tests/packaging/exports_test.py "$work/root/usr/$libdir/libqorrun.so.1" \
  "$work/root/usr/$libdir/qorrun/drivers/libqorasc.so" cmake/qorrun.exports
# lintian reports nothing, information tags included; an override needs a reason (debian/).
lintian --info --fail-on error,warning,info "$debs"/*.deb >"$work/lintian.out" 2>&1 ||
  fail "lintian: $(cat "$work/lintian.out")"
grep -v "running with root privileges" "$work/lintian.out" | grep . &&
  fail "lintian reported the above"

if [ "${QOR_PACKAGE_INSTALL:-0}" = 1 ]; then
  step "install the packages, run the tour with /usr/bin/qorrun, purge them"
  packages=(qorasc-dev qorasc-dbgsym qorasc libqorrun1-dbgsym libqorrun1)
  for package in "${packages[@]}"; do
    ! dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q 'ok installed' ||
      fail "$package is installed already: this test installs and purges its own (dpkg --purge it)"
  done
  export DEBIAN_FRONTEND=noninteractive
  purge_installed=1
  files=()
  for package in "${packages[@]}"; do files+=("$(deb "$package")"); done
  apt-get install -y -qq "${files[@]}" >/dev/null 2>"$work/apt.err" ||
    fail "apt-get install: $(cat "$work/apt.err")"
  run_tour /usr/bin/qorrun /usr/share/doc/qorasc/examples/tour.qor \
    "/usr/$libdir/qorrun/drivers/libqorasc.so"
  help_names_documentation /usr/bin/qorrun "README.md.gz in /usr/share/doc/qorasc"
  man -w qorrun >/dev/null || fail "man does not find the manual page qorrun"
  cmake -S tests/packaging/paths -B "$work/paths-system" >"$work/paths.log" ||
    fail "$(cat "$work/paths.log")"
  cmake -S examples/consumer -B "$work/consumer-system" >/dev/null
  cmake --build "$work/consumer-system" >/dev/null
  "$work/consumer-system/qorasc_consumer"
  purge_packages
  for package in "${packages[@]}"; do
    ! dpkg-query -W "$package" >/dev/null 2>&1 || fail "$package is still known to dpkg"
  done
  [ ! -e /usr/bin/qorrun ] && [ ! -e "/usr/$libdir/libqorrun.so.1" ] ||
    fail "files are left after the purge"
else
  step "run the tour from the unpacked packages"
  run_tour "$work/root/usr/bin/qorrun" "$work/root/usr/share/doc/qorasc/examples/tour.qor" \
    "$work/root/usr/$libdir/qorrun/drivers/libqorasc.so"
fi
echo "package test: all passed"
