#!/usr/bin/env bash
# The server's CPU per answer over HTTP, with wrk on loopback: the trivial endpoint
# (DSAdmin/GetPlatformName) as the baseline, then GetPlan, GetBalance and GetPlanEscenario, each
# over every edition and its crop types, six stations, "Año" and "Promedio" sowing dates, areas
# and moistures (a fresh request each time, drawn by wrk's Lua from lists made by requests.sh). The server
# runs pinned to its own cores, wrk to others; the CPU is the server process's own (utime + stime
# of /proc/PID/stat) over the answers wrk counted, so wrk's cost is not in it.
#   bench/server/wrk.sh [BUILD_DIR] [SECONDS] [CONNECTIONS] [SERVER_CORES] [WRK_CORES]
# BUILD_DIR defaults to build/bench (an optimised tree without sanitizers, as bench/run builds
# it); SERVER_CORES and WRK_CORES are taskset lists (defaults 0-3 and 4-7).
set -euo pipefail
top=$(cd "$(dirname "$0")/../.." && pwd)
build=${1:-$top/build/bench}
seconds=${2:-10}
conns=${3:-32}
server_cores=${4:-0-3}
wrk_cores=${5:-4-7}
command -v wrk >/dev/null || { echo "wrk no está instalado" >&2; exit 1; }
work=$(mktemp -d)
cleanup() { [ -n "${pid:-}" ] && kill "$pid" 2>/dev/null; wait 2>/dev/null; rm -rf "$work"; }
trap cleanup EXIT
db="$build/data/tovenal.db"
threads=$(taskset -c "$server_cores" nproc)

taskset -c "$server_cores" "$build/bin/tovenal-server" --listen 127.0.0.1 --port 0 --db "$db" \
  --quiet --today 2026-06-01 --threads "$threads" 2>"$work/err" &
pid=$!
for _ in $(seq 100); do
  port=$(sed -n 's|.*escuchando en http://127.0.0.1:\([0-9]*\)/.*|\1|p' "$work/err")
  [ -n "$port" ] && break
  sleep 0.1
done
[ -n "$port" ] || { cat "$work/err" >&2; exit 1; }
base="http://127.0.0.1:$port/datasnap/rest"

. "$top/bench/server/requests.sh"
make_requests "$base" "$db" "$work"

ticks=$(getconf CLK_TCK)
# utime and stime apart: the kernel's part (sending the answer, waking the client's threads)
# moves with how busy the client is, the user part is the server's own work.
cpu() { awk '{print $14, $15}' "/proc/$pid/stat"; }
# Warms the caches (every station's weather) first, then measures: requests/s and server CPU in
# microseconds per answer.
measure() {
  run_wrk "$wrk_cores" "$conns" 2 "$base" "$work/$1" "$work/$1.warm"
  local before after
  before=$(cpu)
  run_wrk "$wrk_cores" "$conns" "$seconds" "$base" "$work/$1" "$work/$1.out"
  after=$(cpu)
  local n rate
  n=$(awk '/requests in/ {print $1}' "$work/$1.out")
  rate=$(awk '/Requests\/sec/ {print $2}' "$work/$1.out")
  awk -v a="$before" -v b="$after" -v n="$n" -v t="$ticks" -v r="$rate" -v what="$1" \
    'BEGIN { split(a, x, " "); split(b, y, " "); u = (y[1] - x[1]) / t / n * 1e6
             s = (y[2] - x[2]) / t / n * 1e6; printf "%s %.1f %.0f %.1f %.1f\n", what, u + s, r, u, s }'
}
echo "server on cores $server_cores ($threads loops), wrk on $wrk_cores, $conns connections," \
  "${seconds} s each; load $(cut -d' ' -f1-3 /proc/loadavg)" >&2
for what in trivial GetPlan GetBalance GetPlanEscenario; do measure "$what"; done >"$work/figures"
awk '{ cpu[$1] = $2; rate[$1] = $3; user[$1] = $4
    printf "%-18s %8.1f µs server CPU per answer (user %.1f, kernel %.1f)  %9.0f req/s\n", $1, $2, $4, $5, $3 }
  END {
    printf "GetPlan / trivial endpoint, server CPU: %.2f\n", cpu["GetPlan"] / cpu["trivial"]
    printf "GetBalance / GetPlan, server CPU: %.2f\n", cpu["GetBalance"] / cpu["GetPlan"]
    printf "GetPlanEscenario / GetPlan, server CPU: %.2f\n", cpu["GetPlanEscenario"] / cpu["GetPlan"]
    printf "GetPlan / trivial endpoint, user CPU only: %.2f\n", user["GetPlan"] / user["trivial"]
  }' "$work/figures"
