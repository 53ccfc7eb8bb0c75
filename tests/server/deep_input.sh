#!/usr/bin/env bash
# Input whose size would need a deep call stack: a very long path segment and bodies nested a few
# hundred thousand levels deep. The server runs with the 1 MiB thread stacks Windows gives (the
# stack limit of the shell becomes the default stack of every thread), so anything in request
# handling that recurses once per character or per nesting level kills it here as it would there.
# Each request must get an error answer, and the server must go on serving.
# Arguments: the server executable, the database, the host number of this test's own loopback address (tests/support/loopback.sh), and the
# program that runs the server where it is not a native one (wine for the Windows tree, whose
# threads have the stacks of the executable's own header).
set -euo pipefail
server=$1
db=$2
. "$(dirname "$0")/../support/loopback.sh"
addr=$(loopback "$3")
launcher=${4:-}
command -v curl >/dev/null || { echo "SKIPPED: curl is missing"; exit 77; }
work=$(mktemp -d)
pid=""
cleanup() {
  # The Windows server under Wine ends by the signal itself (status 143): not a failure.
  [ -n "$pid" ] && kill "$pid" 2>/dev/null && { wait "$pid" 2>/dev/null || true; }
  rm -rf "$work"
}
trap cleanup EXIT
fail() { echo "FAILED: $*" >&2; cat "$work/server.log" >&2; exit 1; }

cp "$db" "$work/tovenal.db"
(ulimit -s 1024 && exec $launcher "$server" --listen "$addr" --port 8080 --db "$work/tovenal.db" --quiet) \
  2>"$work/server.log" &
pid=$!
for _ in $(seq 1 100); do
  grep -q escuchando "$work/server.log" && break
  kill -0 "$pid" 2>/dev/null || fail "the server did not start"
  sleep 0.1
done
base="http://$addr:8080/datasnap/rest"
connect='{"DriverName":"Datasnap","CommunicationProtocol":"http","HostName":"'"$addr"'","Port":"8080","DatasnapContext":"datasnap/","Filters":"{}","DSProxyPort":"211","ServerConnection":"TsmModulo.GetConnectionToveGranos"}'
session() {
  curl -s -D - -o /dev/null --max-time 10 -X POST --data "$connect" "$base/DSAdmin/%22Connect%22/" \
    | tr -d '\r' | sed -n 's/^Pragma: *\(dssession=[^,]*\).*/\1/ip'
}
sess=$(session)
[ -n "$sess" ] || fail "connect gave no session"

# status URL [BODY-FILE]: the answer's status, 000 when the connection broke.
status() {
  if [ $# -gt 1 ]; then
    curl -s -o /dev/null -w '%{http_code}' --max-time 20 -H "Pragma: $sess" \
      -H 'Content-Type: text/plain;charset=UTF-8' --data-binary "@$2" "$1" || true
  else
    curl -s -o /dev/null -w '%{http_code}' --max-time 20 -H "Pragma: $sess" "$1" || true
  fi
}
expect_error() {
  local what=$1 code=$2
  echo "$what: $code"
  case "$code" in
    4??|5??) ;;
    *) fail "$what: status $code" ;;
  esac
  kill -0 "$pid" 2>/dev/null || fail "$what killed the server"
}

long=$(head -c 5000 /dev/zero | tr '\0' 'a')
expect_error "a path segment of 5000 characters" \
  "$(status "$base/TsmModulo/GetPlan/$long/1/2026-01-01/1/50/")"
expect_error "a path of 5000 separators" "$(status "$base/$(head -c 5000 /dev/zero | tr '\0' '/')")"

n=300000
{ head -c $n /dev/zero | tr '\0' '['; head -c $n /dev/zero | tr '\0' ']'; } >"$work/arrays"
{ for _ in $(seq 1 1000); do printf '{"a":'; done; } >"$work/object-start"
{ for _ in $(seq 1 100); do cat "$work/object-start"; done; printf '1'
  head -c 100000 /dev/zero | tr '\0' '}'; } >"$work/objects"
for body in arrays objects; do
  expect_error "a body of $body nested deeply (apply)" \
    "$(status "$base/TsmModulo/%22AS_ApplyUpdates%22/dspSuelos/-1/" "$work/$body")"
  expect_error "a body of $body nested deeply (connect)" \
    "$(status "$base/DSAdmin/%22Connect%22/" "$work/$body")"
done

# Still serving.
[ -n "$(session)" ] || fail "no session after the deep requests"
echo "deep input: every request refused, server still serving"
