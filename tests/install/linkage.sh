#!/usr/bin/env bash
# The shared library is complete in itself: every symbol it leaves
# undefined comes from the system's libraries, and it holds no
# weak symbol of its own, which a program defining the same name could take
# over.  The library's sources declare nothing weak either, so a hidden
# weak definition, which nm cannot tell from an inline function, fails too.
set -euo pipefail
lib=$1
sources=$2
status=0

# Left by the toolchain's start-up code in every shared object.
toolchain='^(__gmon_start__|_ITM_deregisterTMCloneTable|_ITM_registerTMCloneTable|__cxa_finalize@.*)$'

unversioned=$(nm -D --undefined-only "$lib" | awk '{print $NF}' | grep -v '@' | grep -v -E "$toolchain" || true)
# The compression libraries (zlib, libbz2, liblzma) version only part of
# their interface: an unversioned name is allowed when a library the
# shared object needs defines it.
if [ -n "$unversioned" ]; then
  provided=$(ldd "$lib" | awk '$2 == "=>" && $3 ~ /^\// {print $3}' |
             xargs -r nm -D --defined-only 2>/dev/null | awk '{sub(/@.*/, "", $NF); print $NF}' | sort -u)
  unversioned=$(comm -23 <(printf '%s\n' "$unversioned" | sort -u) <(printf '%s\n' "$provided") || true)
fi
if [ -n "$unversioned" ]; then
  echo "undefined symbols that no system library provides:"
  printf '%s\n' "$unversioned"
  status=1
fi

weak=$(nm -D "$lib" | awk '$(NF-1) ~ /^[wWvV]$/ {print $NF}' | grep -v -E "$toolchain" || true)
own_weak=$(nm "$lib" | awk '$(NF-1) ~ /^[wWvV]$/ {print $NF}' | grep -E '^(vesk_|MD5)' || true)
if [ -n "$weak$own_weak" ]; then
  echo "weak symbols:"
  printf '%s\n' $weak $own_weak
  status=1
fi

declared=$(grep -rn -E 'gnu::weak|__attribute__ *\(\( *weak|#pragma +weak' \
             "$sources"/{core,io,cif,compress,binary,imgcif,dictionary,tools} 2>/dev/null || true)
if [ -n "$declared" ]; then
  echo "weak declarations in the library's sources:"
  printf '%s\n' "$declared"
  status=1
fi

[ $status -eq 0 ] && echo "linkage: ok (no weak symbols, every undefined symbol from a system library)"
exit $status
