#!/usr/bin/env bash
# Installs the built library into a scratch prefix and builds two consumers
# against it the way users do: a C program through pkg-config and a C++
# program through find_package(vesk).
set -euo pipefail
build_dir=$1
here=$2
cc=$3
cxx=$4
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
prefix=$work/prefix

cmake --install "$build_dir" --prefix "$prefix" >/dev/null
test -f "$prefix/include/vesk/vesk.h"
libdir=$(ls -d "$prefix"/lib*/ | head -n1)
libdir=${libdir%/}
test -f "$libdir/pkgconfig/vesk.pc"

# C consumer through pkg-config, strict C11.
export PKG_CONFIG_PATH=$libdir/pkgconfig
"$cc" -std=c11 -Wall -Wextra -pedantic -Werror "$here/consumer.c" -o "$work/consumer_c" \
  $(pkg-config --cflags --libs vesk)
LD_LIBRARY_PATH=$libdir "$work/consumer_c"

# C++ consumer through the CMake package.
cmake -S "$here/cxx_consumer" -B "$work/cxx_build" -G Ninja \
  -DCMAKE_PREFIX_PATH="$prefix" -DCMAKE_CXX_COMPILER="$cxx" >/dev/null
cmake --build "$work/cxx_build" >/dev/null
LD_LIBRARY_PATH=$libdir "$work/cxx_build/consumer_cxx"
echo "install consumers: ok"
