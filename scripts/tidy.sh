#!/usr/bin/env bash
# Runs clang-tidy (the checks of .clang-tidy) with the compile commands of a clang build tree over
# the product's C++ sources: on a branch, those changed since it left main (the merge base); on
# main itself, a fresh clone's CI run among them, every source, since there nothing marks what is
# new (about 6 CPU-minutes for the whole tree, 3 minutes on 2 cores).
# Usage: scripts/tidy.sh BUILD_DIR [BASE]   BASE: a commit to diff against, or "all".
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
cd "$top"
build=${1:?usage: scripts/tidy.sh BUILD_DIR [BASE]}
base=${2:-}
if [ -z "$base" ]; then
  # The branch's merge base with main; "all" when there is no main or this is main.
  main=$(git rev-parse -q --verify main || git rev-parse -q --verify origin/main || true)
  fork=${main:+$(git merge-base HEAD "$main" 2>/dev/null || true)}
  if [ -n "$fork" ] && [ "$fork" != "$(git rev-parse HEAD)" ]; then base=$fork; else base=all; fi
fi
tidy=$(command -v run-clang-tidy-14 || command -v run-clang-tidy || true)
if [ -z "$tidy" ]; then
  # ./test relies on this check: a missing tool fails it rather than passing unchecked.
  echo "tidy: run-clang-tidy no está instalado (paquete clang-tidy: scripts/setup.sh test)" >&2
  exit 1
fi
# The product's sources; tests, benchmarks and fuzz targets are held to the compiler's warnings.
product=(libs server app tools)
if [ "$base" = all ]; then
  mapfile -t files < <(git ls-files -- "${product[@]/%//*.cpp}")
elif git cat-file -e "$base^{commit}" 2>/dev/null; then
  # Added, changed and moved files: a moved file is checked in its new place.
  mapfile -t files < <(git diff --name-only --diff-filter=d "$base" -- "${product[@]/%//*.cpp}")
else
  echo "tidy: the base commit $base is not in this clone; checking every source" >&2
  mapfile -t files < <(git ls-files -- "${product[@]/%//*.cpp}")
fi
# Only sources the build compiles (the compile commands know them).
mapfile -t files < <(for f in "${files[@]}"; do
  grep -q "\"file\": \"$top/$f\"" "$build/compile_commands.json" && echo "$f"; done)
if [ ${#files[@]} -eq 0 ]; then
  echo "tidy: no changed source"
  exit 0
fi
echo "tidy: ${#files[@]} sources"
regex=$(printf '%s|' "${files[@]}" | sed 's/|$//; s/\./\\./g')
log=$(mktemp)
trap 'rm -f "$log"' EXIT
status=0
"$tidy" -quiet -p "$build" -j "${TIDY_JOBS:-$(nproc)}" "$regex" >"$log" 2>&1 || status=$?
# Keep the findings, drop the per-file chatter.
grep -v -E '^[0-9]+ warnings?( and [0-9]+ errors?)? generated|^Suppressed [0-9]+ warnings|^Use -header-filter|^clang-tidy|^Running clang-tidy|^Error while processing' "$log" || true
if [ "$status" -ne 0 ]; then
  echo "tidy: findings above (exit $status)" >&2
fi
exit "$status"
