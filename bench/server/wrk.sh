#!/usr/bin/env bash
# GetPlan over HTTP against a trivial endpoint of the same server (DSAdmin/GetPlatformName), with
# wrk on loopback; prints both rates and their ratio.
#   bench/server/wrk.sh [BUILD_DIR] [SECONDS] [CONNECTIONS]
# BUILD_DIR defaults to build/server-release (an optimised tree without sanitizers gives figures
# worth comparing); it needs bin/tovenal-server and data/tovenal.db.
set -euo pipefail
top=$(cd "$(dirname "$0")/../.." && pwd)
build=${1:-$top/build/server-release}
seconds=${2:-10}
conns=${3:-32}
command -v wrk >/dev/null || { echo "wrk no está instalado" >&2; exit 1; }
work=$(mktemp -d)
cleanup() { [ -n "${pid:-}" ] && kill "$pid" 2>/dev/null; wait 2>/dev/null; rm -rf "$work"; }
trap cleanup EXIT

"$build/bin/tovenal-server" --listen 127.0.0.1 --port 0 --db "$build/data/tovenal.db" --quiet \
  --today 2026-06-01 2>"$work/err" &
pid=$!
for _ in $(seq 100); do
  port=$(sed -n 's|.*escuchando en http://127.0.0.1:\([0-9]*\)/.*|\1|p' "$work/err")
  [ -n "$port" ] && break
  sleep 0.1
done
[ -n "$port" ] || { cat "$work/err" >&2; exit 1; }
base="http://127.0.0.1:$port/datasnap/rest"

session=$(curl -s -D - -o /dev/null -X POST "$base/DSAdmin/%22Connect%22/" \
  -d '{"ServerConnection":"TsmModulo.GetConnectionToveGranos"}' |
  sed -n 's/^Pragma: dssession=\([0-9A-F]*\),.*/\1/p' | tr -d '\r')
type=$(sqlite3 "$build/data/tovenal.db" "SELECT T.ID_TIPO FROM TIPO T JOIN SISTEMA S ON \
  S.ID_SISTEMA = T.ID_SISTEMA WHERE T.NOMBRE = 'Grano ciclo intermedio' AND S.NOMBRE = 'Gravedad'")
type=${type//\{/%7B}
type=${type//\}/%7D}
plan="$base/TsmModulo/GetPlan/$type/76577/2025-03-01%2000%3A00%3A00.000/0.14056/60/"
curl -sf -H "Pragma: dssession=$session" "$plan" >/dev/null || { echo "GetPlan falló" >&2; exit 1; }

rate() {
  wrk -t4 -c"$conns" -d"${seconds}s" -H "Pragma: dssession=$session" --latency "$1" |
    tee "$work/wrk.txt" >&2
  awk '/Requests\/sec/ {print $2}' "$work/wrk.txt"
}
trivial=$(rate "$base/DSAdmin/GetPlatformName/")
plans=$(rate "$plan")
echo "trivial endpoint: $trivial req/s"
echo "GetPlan (maize, Guanajuato, full season): $plans req/s"
awk -v a="$trivial" -v b="$plans" 'BEGIN { printf "ratio trivial/GetPlan: %.1f\n", a / b }'
