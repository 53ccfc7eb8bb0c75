#!/usr/bin/env bash
# Runs clang-tidy (the checks of .clang-tidy) over the C++ sources changed since a base commit,
# with the compile commands of a clang build tree. Usage: scripts/tidy.sh BUILD_DIR [BASE]
# BASE defaults to the commit in .ci/tidy-base; "all" checks every source of the tree.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
cd "$top"
build=${1:?usage: scripts/tidy.sh BUILD_DIR [BASE]}
base=${2:-$(cat .ci/tidy-base)}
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
  mapfile -t files < <(git diff --name-only --diff-filter=AM "$base" -- "${product[@]/%//*.cpp}")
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
