#!/usr/bin/env bash
# The shared library exports its own interface and nothing else.
set -euo pipefail
lib=$1
bad=$(nm -D --defined-only "$lib" | awk '{print $3}' | grep -v -E '^(vesk_|MD5Init$|MD5Update$|MD5Final$|VESK_)' | grep -v '^$' || true)
if [ -n "$bad" ]; then
  echo "unexpected exported symbols:"; echo "$bad"; exit 1
fi
nm -D --defined-only "$lib" | grep -q ' vesk_make_handle$'
echo "exported symbols: ok"
