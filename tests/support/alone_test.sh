#!/usr/bin/env bash
# Test programs run on their own, as a developer runs one from a shell: an empty environment (no
# display, no build paths, no sanitizer options) and a working folder outside the tree. Each must
# find its sources, the tree's programs and the bundled database by itself and pass.
#   alone_test.sh PROGRAM...
set -euo pipefail
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
for program in "$@"; do
  program=$(realpath "$program")
  if ! (cd "$work" && env -i PATH=/usr/bin:/bin HOME="$work" "$program" >"$work/out" 2>&1); then
    tail -n 30 "$work/out"
    echo "FAILED: $(basename "$program") on its own" >&2
    exit 1
  fi
  echo "$(basename "$program"): $(grep -E '^\[  PASSED  \]' "$work/out" || echo passed)"
done
