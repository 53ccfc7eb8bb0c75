#!/usr/bin/env bash
# The Windows faults of files, through the Windows executables under Wine: the bundled database
# built twice into a folder named "Año" (a narrow path there is in the ANSI code page, and a plain
# rename does not replace an existing file), then served from that folder and answering a connect.
# Then what this build leaves out (no OpenSSL, no libpq in the cross build) is refused with its
# reason instead of failing some other way.
# Arguments: the builder, the server, the seed folder, the host number of this test's own loopback address (tests/support/loopback.sh), and
# the program that runs them (wine).
set -euo pipefail
builder=$1
server=$2
seed=$3
. "$(dirname "$0")/../support/loopback.sh"
addr=$(loopback "$4")
launcher=$5
command -v curl >/dev/null || { echo "SKIPPED: curl is missing"; exit 77; }
work=$(mktemp -d)
pid=""
cleanup() {
  # The Windows server under Wine ends by the signal itself (status 143): not a failure.
  [ -n "$pid" ] && kill "$pid" 2>/dev/null && { wait "$pid" 2>/dev/null || true; }
  rm -rf "$work"
}
trap cleanup EXIT
fail() { echo "FAILED: $*" >&2; cat "$work/server.log" >&2 2>/dev/null; exit 1; }

mkdir "$work/Año"
db="$work/Año/tovenal.db"
for round in first second; do
  $launcher "$builder" --seed "$seed" --out "$db" || fail "the $round build into Año failed"
done
[ -s "$db" ] || fail "no database in Año"
ls "$work/Año" | grep -qv '^tovenal.db$' && fail "the builder left files beside the database"

$launcher "$server" --listen "$addr" --port 8080 --db "$db" 2>"$work/server.log" &
pid=$!
for _ in $(seq 1 200); do
  grep -q escuchando "$work/server.log" && break
  kill -0 "$pid" 2>/dev/null || fail "the server did not start with the database in Año"
  sleep 0.1
done
grep -q escuchando "$work/server.log" || fail "the server did not start in 20 s"
connect='{"DriverName":"Datasnap","CommunicationProtocol":"http","HostName":"'"$addr"'","Port":"8080","DatasnapContext":"datasnap/","Filters":"{}","DSProxyPort":"211","ServerConnection":"TsmModulo.GetConnectionToveGranos"}'
answer=$(curl -s --max-time 10 -X POST --data "$connect" \
  "http://$addr:8080/datasnap/rest/DSAdmin/%22Connect%22/")
echo "$answer" | grep -q '"result"' || fail "connect answered: $answer"
echo "database built twice in Año and served from there"
kill "$pid" 2>/dev/null && { wait "$pid" 2>/dev/null || true; }
pid=""

# refused WHAT ARGS...: the server ends at once with status 1 and a message containing WHAT.
refused() {
  local what=$1
  shift
  local status=0
  $launcher "$server" --listen "$addr" --port 8080 "$@" 2>"$work/refused.log" || status=$?
  [ "$status" -eq 1 ] && grep -q "$what" "$work/refused.log" ||
    fail "expected status 1 and \"$what\", got $status: $(cat "$work/refused.log")"
}
refused "se compiló sin TLS" --db "$db" --tls-cert "$work/cert.pem" --tls-key "$work/key.pem"
refused "se compiló sin PostgreSQL" --db "postgresql:///tovenal?host=/nada"
echo "HTTPS and PostgreSQL refused with the reason"
