#!/bin/sh
# The whole set on one machine: a throwaway PostgreSQL cluster (initdb in a temporary folder, run
# as an unprivileged user), the bundled database built into it, two planning servers sharing the
# session key, and nginx in front of them. Runs until interrupted; then stops everything.
#   deploy/start-local.sh BUILD_DIR [WORK_DIR]
# WORK_DIR/ready holds, once all is up: PORT (nginx), SERVER1 and SERVER2 (ports), PID1 and PID2,
# DB (the database's address) and EDITOR (name:password of a catalogue editor for trials).
set -eu
here=$(cd "$(dirname "$0")" && pwd)
build=$(cd "$1" && pwd)
work=${2:-$(mktemp -d /tmp/tovenal-deploy-XXXXXX)}
mkdir -p "$work"
pgbin=/usr/lib/postgresql/15/bin
for tool in "$pgbin/initdb" /usr/sbin/nginx; do
  [ -x "$tool" ] || { echo "falta $tool (paquetes postgresql-15 y nginx)" >&2; exit 77; }
done
pids=""
stop() {
  for p in $pids; do kill "$p" 2>/dev/null || true; done
  # nginx may be ending already and take its pid file with it.
  ngx=$(cat "$work/nginx.pid" 2>/dev/null) && kill "$ngx" 2>/dev/null || true
  as_pg "$pgbin/pg_ctl" -D "$work/pg/data" -m fast stop >/dev/null 2>&1 || true
}
trap 'stop; exit 0' INT TERM
trap stop EXIT

# PostgreSQL: initdb refuses root, so the cluster runs as nobody when we are root.
mkdir -p "$work/pg"
chmod 755 "$work" "$work/pg"
as_pg() { "$@"; }
if [ "$(id -u)" = 0 ]; then
  chown nobody "$work/pg"
  as_pg() { runuser -u nobody -- "$@"; }
fi
pgport=$(( 30000 + $$ % 10000 ))
as_pg "$pgbin/initdb" -D "$work/pg/data" -U tovenal --auth=trust --locale=C -E UTF8 -N \
  >"$work/pg/initdb.log" 2>&1 || { cat "$work/pg/initdb.log" >&2; exit 1; }
as_pg "$pgbin/pg_ctl" -D "$work/pg/data" -l "$work/pg/server.log" -w \
  -o "-k $work/pg -p $pgport -c listen_addresses=''" start >/dev/null
db="postgresql:///tovenal?host=$work/pg&port=$pgport&user=tovenal"
"$pgbin/createdb" -h "$work/pg" -p "$pgport" -U tovenal tovenal
ASAN_OPTIONS=detect_leaks=0 "$build/bin/tovenal-dbbuild" --seed "$here/../server/seed" --out "$db"

# The key both servers sign sessions with, and one editor.
head -c 48 /dev/urandom | od -An -tx1 | tr -d ' \n' >"$work/clave-sesiones"
chmod 600 "$work/clave-sesiones"
editor_password=$(head -c 12 /dev/urandom | od -An -tx1 | tr -d ' \n')
echo "$editor_password" | ASAN_OPTIONS=detect_leaks=0 "$build/bin/tovenal-server" \
  --editors "$work/editores" --add-editor ana >/dev/null 2>&1

start_server() {
  # The log exists before the server starts: the background shell opens it only when it gets to
  # run, and a read of a missing file would end this script (set -e) on a loaded machine.
  : >"$work/servidor$1.log"
  ASAN_OPTIONS=detect_leaks=0 "$build/bin/tovenal-server" --listen 127.0.0.1 --port 0 \
    --db "$db" --editors "$work/editores" --session-key "$work/clave-sesiones" \
    --today 2026-06-01 2>"$work/servidor$1.log" &
  eval "pid$1=$!"
  pids="$pids $!"
  for _ in $(seq 100); do
    port=$(sed -n 's|.*escuchando en http://127.0.0.1:\([0-9]*\)/.*|\1|p' "$work/servidor$1.log")
    [ -n "$port" ] && break
    sleep 0.1
  done
  [ -n "$port" ] || { cat "$work/servidor$1.log" >&2; exit 1; }
  eval "port$1=$port"
}
start_server 1
start_server 2

# nginx takes a port from 40000-49999; one that another program holds makes nginx stop at once
# (bind fails), and then the next is tried, so a busy port is never mistaken for ours.
nginx_started=
for attempt in 0 1 2 3 4 5 6 7; do
  nginxport=$(( 40000 + ($$ + attempt * 1237) % 10000 ))
  sed -e "s|@WORK@|$work|g" -e "s|@PORT@|$nginxport|g" -e "s|@SERVER1@|$port1|g" \
    -e "s|@SERVER2@|$port2|g" "$here/nginx.conf.in" >"$work/nginx.conf"
  /usr/sbin/nginx -p "$work" -c "$work/nginx.conf" 2>>"$work/nginx-error.log" &
  nginxpid=$!
  for _ in $(seq 50); do
    kill -0 "$nginxpid" 2>/dev/null || break
    if curl -s -o /dev/null "http://127.0.0.1:$nginxport/datasnap/rest/DSAdmin/GetPlatformName/"; then
      nginx_started=1
      break
    fi
    sleep 0.1
  done
  [ -n "$nginx_started" ] && break
  kill "$nginxpid" 2>/dev/null || true
  wait "$nginxpid" 2>/dev/null || true
done
[ -n "$nginx_started" ] || { cat "$work/nginx-error.log" >&2; exit 1; }
pids="$pids $nginxpid"
cat >"$work/ready.tmp" <<EOT
PORT=$nginxport
SERVER1=$port1
SERVER2=$port2
PID1=$pid1
PID2=$pid2
DB=$db
EDITOR=ana:$editor_password
EOT
mv "$work/ready.tmp" "$work/ready"
echo "tovenal: nginx en http://127.0.0.1:$nginxport/datasnap/ (servidores $port1 y $port2, $work)"
wait
