#!/usr/bin/env bash
# Plan throughput of one and of two servers behind nginx on one PostgreSQL database, and of one
# server on SQLite against one on PostgreSQL, in the same run: wrk over varied GetPlan requests
# (every edition, "Año" and "Promedio", see requests.sh). The servers and PostgreSQL are
# deploy/start-local.sh's; nginx runs twice here, in front of both servers and of the first alone,
# with a worker per core. Each part runs pinned to cores of its own, so that the servers are
# compared and not the machine's scheduling: server 1 and server 2 (and the SQLite server) on
# SERVER_CORES cores each, PostgreSQL, nginx and wrk on the next ones.
#   bench/server/cluster.sh [BUILD_DIR] [SECONDS] [CONNECTIONS] [SERVER_CORES]
# Cores from 0 on: server 1 (and the SQLite server, which runs alone), server 2, then PostgreSQL
# (1), nginx (7) and wrk (3); 2 server cores need 15. PostgreSQL is read only while the servers'
# caches fill (a plan reads memory), so one core is enough; nginx proxies every answer, and with
# four cores it ran at 95 % while the two servers behind it had room: the proxy was what the
# scale-out measured.
set -euo pipefail
top=$(cd "$(dirname "$0")/../.." && pwd)
build=$(cd "${1:-$top/build/bench}" && pwd)
seconds=${2:-10}
conns=${3:-32}
per=${4:-2}
span() { echo "$1-$(($1 + $2 - 1))"; }
s1=$(span 0 "$per")
s2=$(span "$per" "$per")
pg=$(span $((2 * per)) 1)
ngx=$(span $((2 * per + 1)) 7)
wrkc=$(span $((2 * per + 8)) 3)
work=$(mktemp -d /tmp/tovenal-cluster-XXXXXX)
"$top/deploy/start-local.sh" "$build" "$work" >/dev/null &
deploy=$!
cleanup() {
  for n in 1 2; do [ -f "$work/nginx$n.pid" ] && kill "$(cat "$work/nginx$n.pid")" 2>/dev/null; done
  [ -n "${sqlite:-}" ] && kill "$sqlite" 2>/dev/null
  kill "$deploy" 2>/dev/null; wait 2>/dev/null; rm -rf "$work"
}
trap cleanup EXIT
for _ in $(seq 600); do [ -f "$work/ready" ] && break; sleep 0.1; done
. "$work/ready"
# nginx in front of both servers and in front of the first alone, on the next two ports, with a
# worker for each of its cores (deploy's two workers would be what is measured).
ngxworkers=$(taskset -c "$ngx" nproc)
sed -e "s|@WORK@|$work|g" -e "s|@PORT@|$((PORT + 1))|g" -e "s|@SERVER1@|$SERVER1|g" \
  -e "s|@SERVER2@|$SERVER2|g" -e "s|nginx.pid|nginx2.pid|" \
  -e "s|^worker_processes .*|worker_processes $ngxworkers;|" "$top/deploy/nginx.conf.in" \
  >"$work/nginx2.conf"
sed -e "s|@WORK@|$work|g" -e "s|@PORT@|$((PORT + 2))|g" -e "s|@SERVER1@|$SERVER1|g" \
  -e "/@SERVER2@/d" -e "s|nginx.pid|nginx1.pid|" \
  -e "s|^worker_processes .*|worker_processes $ngxworkers;|" "$top/deploy/nginx.conf.in" \
  >"$work/nginx1.conf"
for n in 1 2; do
  taskset -c "$ngx" /usr/sbin/nginx -p "$work" -c "$work/nginx$n.conf" 2>"$work/nginx$n.err" &
done
# One server on the SQLite file, on server 1's cores (it runs while the others are idle), run as
# start-local.sh runs its servers (the same default number of loops, the session key and the
# editors, its request log to a file), so that the two differ only by their store.
cp "$build/data/tovenal.db" "$work/tovenal.db"
taskset -c "$s1" "$build/bin/tovenal-server" --listen 127.0.0.1 --port 0 --db "$work/tovenal.db" \
  --editors "$work/editores" --session-key "$work/clave-sesiones" \
  --today 2026-06-01 2>"$work/sqlite.log" &
sqlite=$!
for _ in $(seq 100); do
  sqliteport=$(sed -n 's|.*escuchando en http://127.0.0.1:\([0-9]*\)/.*|\1|p' "$work/sqlite.log")
  [ -n "$sqliteport" ] && [ -f "$work/nginx1.pid" ] && [ -f "$work/nginx2.pid" ] && break
  sleep 0.1
done
for n in 1 2; do
  [ -f "$work/nginx$n.pid" ] || { cat "$work/nginx$n.err" "$work/nginx-error.log" >&2; exit 1; }
done
# Every thread of each process on its cores; PostgreSQL's backends (forked per connection, the
# servers' already open) with their postmaster.
pin() { local cores=$1; shift; for p in "$@"; do taskset -a -p -c "$cores" "$p" >/dev/null; done; }
pin "$s1" "$PID1"
pin "$s2" "$PID2"
postmaster=$(head -1 "$work/pg/data/postmaster.pid")
pin "$pg" "$postmaster" $(pgrep -P "$postmaster")

. "$top/bench/server/requests.sh"
rate() {
  local port=$1 dir="$work/requests-$1"
  mkdir -p "$dir"
  make_requests "http://127.0.0.1:$port/datasnap/rest" "$build/data/tovenal.db" "$dir"
  # The stations' weather loaded first, as a server that has run a while holds it.
  run_wrk "$wrkc" "$conns" 3 "http://127.0.0.1:$port/datasnap/rest" "$dir/GetPlan" "$dir/warm"
  run_wrk "$wrkc" "$conns" "$seconds" "http://127.0.0.1:$port/datasnap/rest" "$dir/GetPlan" \
    "$dir/out"
  awk '/Requests\/sec/ {print $2}' "$dir/out"
}
echo "servers on $s1 and $s2, PostgreSQL on $pg, nginx on $ngx, wrk on" \
  "$wrkc; load $(cut -d' ' -f1-3 /proc/loadavg)" >&2
two=$(rate $((PORT + 1)))
one=$(rate $((PORT + 2)))
pgone=$(rate "$SERVER1")
lite=$(rate "$sqliteport")
echo "two servers behind nginx (PostgreSQL): $two plans/s"
echo "one server behind nginx (PostgreSQL):  $one plans/s"
echo "one server, PostgreSQL, direct:        $pgone plans/s"
echo "one server, SQLite, direct:            $lite plans/s"
awk -v a="$two" -v b="$one" -v c="$pgone" -v d="$lite" 'BEGIN {
  printf "ratio two/one behind nginx: %.2f\nratio PostgreSQL/SQLite, one server: %.2f\n", a / b, c / d }'
