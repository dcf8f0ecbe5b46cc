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
# Searched from a here-string, not a pipe: grep -q stops at the first match,
# and a printf still writing into the pipe would then die of SIGPIPE, which
# pipefail turns into a failure whenever the scheduler lets grep finish first.
grep -qx 'vesk_make_handle' <<<"$names"
echo "exported symbols: ok ($(printf '%s\n' "$names" | wc -l) names)"
