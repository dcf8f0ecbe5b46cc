#!/usr/bin/env bash
# The shared library exports its own interface and nothing else.
set -euo pipefail
lib=$1
names=$(nm -D --defined-only "$lib" | awk '{print $3}')
bad=$(printf '%s\n' "$names" | grep -v -E '^(vesk_|MD5Init$|MD5Update$|MD5Final$)' | grep -v '^$' || true)
if [ -n "$bad" ]; then
  echo "unexpected exported symbols:"
  printf '%s\n' "$bad"
  exit 1
fi
printf '%s\n' "$names" | grep -qx 'vesk_make_handle'
echo "exported symbols: ok ($(printf '%s\n' "$names" | wc -l) names)"
