#!/usr/bin/env bash
# Installs the build into a scratch DESTDIR, then checks the installed layout and builds a C and a C++
# caller against the installed files only (pkg-config, and the CMake package for the C++ caller). Each
# must open the simulated analyzer and read the scene's tone; the library must export exactly the
# functions its header declares.
# Arguments: build dir, cmake, install prefix, libdir, includedir, C compiler, C++ compiler,
# pkg-config, the source header (the list of exported functions).
set -euo pipefail
build=$1 cmake=$2 prefix=$3 libdir=$4 includedir=$5 cc=$6 cxx=$7 pkgconfig=$8 header=$9
here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }
# The file of libqm_api that the dynamic loader picks for a program, with every link resolved.
loads() { readlink -f "$(ldd "$1" | awk '/libqm_api/ {print $3}')"; }
under() { case $1 in /*) echo "$2$1" ;; *) echo "$2$prefix/$1" ;; esac; }

root=$work/root
DESTDIR=$root "$cmake" --install "$build" >"$work/install.log" || { cat "$work/install.log"; fail "cmake --install"; }
grep -q "Installing: $root/" "$work/install.log" || fail "nothing was installed under DESTDIR"

lib=$(under "$libdir" "$root")
inc=$(under "$includedir" "$root")
real=$(readlink -f "$lib/libqm_api.so")
[ -f "$real" ] || fail "no libqm_api.so in $lib"
soname=$(objdump -p "$real" | awk '$1 == "SONAME" {print $2}')
[[ $soname == libqm_api.so.[0-9]* ]] || fail "soname is '$soname'"
[ -e "$lib/$soname" ] || fail "no $soname link in $lib"
[ -f "$inc/qm_api.h" ] || fail "no qm_api.h in $inc"
[ -f "$lib/pkgconfig/qm_api.pc" ] || fail "no qm_api.pc"
[ -f "$lib/cmake/qm_api/qm_apiConfig.cmake" ] || fail "no CMake package"
rules=$(find "$root" -path '*udev/rules.d/*.rules')
grep -qi 'idVendor}=="4b56"' $rules || fail "no udev rule for vendor 4b56"

# Exactly the header's functions, the C++-linkage ones under their decorated names.
declared=$(grep -o '^QM_API [^(]*(' "$header" | sed 's/.*[ *]\(qm[A-Za-z0-9_]*\)($/\1/' | sort)
exported=$(nm -D --defined-only -C "$real" | cut -d' ' -f3- | sed 's/(.*//' | sort)
[ "$declared" = "$exported" ] || {
  diff <(echo "$declared") <(echo "$exported") >&2 || true
  fail "nm -D lists other symbols than the header's functions"
}
echo "exports: $(echo "$exported" | wc -l) functions, soname $soname"

# The program: a launcher on the path, the binary and its run-time files where the launcher looks.
if [ -x "$build/app/src/ui/QM40" ]; then
  bin=$root$prefix/bin
  [ -x "$bin/QM40" ] || fail "no QM40 launcher in bin"
  program=$(find "$root" -type f -name QM40 ! -path "$bin/*")
  [ -x "$program" ] || fail "no installed QM40 program"
  data=$(find "$root" -type d -path '*/share/qm40')
  for f in glsl/persistVS.txt glsl/persistFS.txt bmpSpectrum.bmp cbSpectrum.bmp; do
    [ -s "$data/$f" ] || fail "no $f in the program's data folder"
  done
  ! readelf -d "$program" | grep -q "$build" || fail "the installed program still looks into the build tree"
  # Resolved as installed: the library the program finds is the one beside it in DESTDIR.
  [ "$(loads "$program")" = "$real" ] || fail "the installed program does not find the installed library"
  # Started from elsewhere, the launcher must run the program in the folder of its files. Only with a
  # display (scripts/test runs CTest under xvfb-run); its own files go to a scratch home.
  if [ -n "${DISPLAY:-}" ]; then
    # Without an analyzer the program shows a message box; the log makes it close by itself, so the
    # program can also be closed again.
    (cd / && HOME=$work/home XDG_DATA_HOME=$work/home/data XDG_CONFIG_HOME=$work/home/config \
      QM_MESSAGE_LOG=$work/messages.log QM_SIMULATOR= exec "$bin/QM40") >"$work/program.log" 2>&1 &
    pid=$!
    for _ in $(seq 300); do
      [ "$(readlink /proc/$pid/exe 2>/dev/null)" = "$program" ] && break
      sleep 0.1
    done
    started=$(readlink /proc/$pid/exe 2>/dev/null || true)
    folder=$(readlink /proc/$pid/cwd 2>/dev/null || true)
    kill -TERM $pid 2>/dev/null || true
    for _ in $(seq 100); do
      kill -0 $pid 2>/dev/null || break
      sleep 0.1
    done
    if kill -0 $pid 2>/dev/null; then
      kill -KILL $pid 2>/dev/null || true
      wait $pid || true
      fail "the installed QM40 did not close on SIGTERM"
    fi
    wait $pid || true
    [ "$started" = "$program" ] || { cat "$work/program.log"; fail "bin/QM40 did not start $program"; }
    [ "$folder" = "$(readlink -f "$data")" ] || fail "QM40 runs in '$folder', not in its data folder"
    echo "bin/QM40 runs the program in $folder"
  fi
fi

export PKG_CONFIG_PATH=$lib/pkgconfig PKG_CONFIG_LIBDIR=$lib/pkgconfig PKG_CONFIG_SYSROOT_DIR=$root
flags=$("$pkgconfig" --cflags --libs qm_api)
cd "$work"
"$cc" -std=c99 -pedantic -Wall -Wextra -Werror "$here/consumer.c" $flags -lm -o c_caller
"$cxx" -std=c++17 -Wall -Wextra -Werror "$here/consumer.cpp" $flags -o cxx_caller

mkdir package
cat >package/CMakeLists.txt <<CMAKE
cmake_minimum_required(VERSION 3.16)
project(caller CXX)
find_package(qm_api 1 REQUIRED)
add_executable(package_caller "$here/consumer.cpp")
target_link_libraries(package_caller PRIVATE qm_api::qm_api)
CMAKE
"$cmake" -S package -B package/build -DCMAKE_PREFIX_PATH="$root$prefix" -DCMAKE_CXX_COMPILER="$cxx" \
  >package.log 2>&1 || { cat package.log; fail "find_package(qm_api)"; }
"$cmake" --build package/build >>package.log 2>&1 || { cat package.log; fail "building against qm_api::qm_api"; }

export LD_LIBRARY_PATH=$lib QM_SIMULATOR=qm40 QM_SIM_PACE=0 QM_SIM_SCENE=$here/tone.scene
for caller in ./c_caller ./cxx_caller ./package/build/package_caller; do
  [ "$(loads "$caller")" = "$real" ] || fail "$caller does not load the installed library"
  "$caller" || fail "$caller"
done
echo "installed library, header, pkg-config file and CMake package work"
