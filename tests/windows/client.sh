#!/usr/bin/env bash
# The Windows client (its test program, from the same units as tovenal.exe) under Wine on Xvfb,
# against the Windows planning server under Wine and, where one is given, the Linux one; the
# workbook it exports read back with xlrd, the calendar it prints with pdftotext. With
# TOVENAL_SCREENSHOTS_DIR set, the window's pictures from the run against the Windows server are
# kept there (docs/ holds the last ones).
# Before them, GRAFICOS.exe loads the chart and the preview from the module beside it, as
# tovenal.exe does.
# Usage: client.sh TESTS.exe tovenal-server.exe DB OUTPUT_DIR read_xls.py [LINUX_SERVER [GRAFICOS.exe]]
set -uo pipefail
. "$(dirname "$0")/../support/loopback.sh"
tests=$1 winserver=$2 db=$3 out=$4 read_xls=$5 linuxserver=${6:-} graficos=${7:-}
# Skipped only where Wine is missing (as the whole Windows tree is); the readers and the display
# are in the test's package list (scripts/packages-test.txt), so their absence is a failure.
command -v wine >/dev/null || { echo "SKIPPED: the Windows client test needs Wine"; exit 77; }
python=/usr/bin/python3  # the system's, whose xlrd is Debian's python3-xlrd
for need in xvfb-run:xvfb pdftotext:poppler-utils $python:python3; do
  command -v "${need%%:*}" >/dev/null ||
    { echo "FAILED: the Windows client test needs ${need%%:*} (package ${need#*:})"; exit 1; }
done
"$python" -c 'import xlrd' 2>/dev/null || { echo "FAILED: needs python3-xlrd"; exit 1; }

# One X display for the whole run, and a Wine prefix of this test's own whose Wine processes all
# start on it: Wine's desktop process belongs to the first program of a prefix, and on a prefix
# whose first program had no display (the server tests) the client's windows are never shown.
if [ -z "${TOVENAL_CLIENT_DISPLAY:-}" ]; then
  TOVENAL_CLIENT_DISPLAY=1 exec xvfb-run -a -s '-screen 0 1600x1000x24' bash "$0" "$@"
fi
WINEPREFIX=$(dirname "$out")/wineprefix-client
export WINEPREFIX WINEDLLOVERRIDES=winemenubuilder.exe=d
if [ ! -d "$WINEPREFIX" ]; then
  wineboot --init >/dev/null 2>&1
fi

server_pid=
stop_server() {
  [ -n "$server_pid" ] || return 0
  # Ctrl+C for the Windows server (SIGINT under Wine), which closes its connections.
  kill -INT "$server_pid" 2>/dev/null
  for _ in $(seq 100); do kill -0 "$server_pid" 2>/dev/null || break; sleep 0.1; done
  kill -KILL "$server_pid" 2>/dev/null
  wait "$server_pid" 2>/dev/null
  server_pid=
}
trap 'stop_server; wineserver -k 2>/dev/null' EXIT
fail() { echo "FAILED: $*"; exit 1; }

accepts() { (exec 3<>"/dev/tcp/$1/8080") 2>/dev/null; }

# run KIND ADDRESS SERVER...: starts the server, runs the client against it, reads its files.
run() {
  local kind=$1 address=$2
  shift 2
  local dir=$out/$kind
  rm -rf "$dir" && mkdir -p "$dir"
  accepts "$address" && fail "$address:8080 is already taken"
  # Output to files, never to a pipe: Wine's helper processes inherit the descriptors and would
  # hold a pipe open after the program ended.
  ASAN_OPTIONS=detect_leaks=0 "$@" --listen "$address" --port 8080 --db "$db" --quiet \
    >"$dir/server.log" 2>&1 &
  server_pid=$!
  for _ in $(seq 300); do
    accepts "$address" && break
    kill -0 "$server_pid" 2>/dev/null || break
    sleep 0.1
  done
  accepts "$address" || { cat "$dir/server.log"; fail "the $kind server does not answer on $address"; }
  local status
  TOVENAL_HOST=$address TOVENAL_OUTPUT_DIR=$(winepath -w "$dir") \
    wine "$tests" --gtest_brief=1 >"$dir/client.log" 2>&1
  status=$?
  tr -d '\r' <"$dir/client.log" | grep -v -E '^(fixme|err|warn):'
  [ "$status" -eq 0 ] || { cat "$dir/server.log"; fail "the Windows client against the $kind server"; }
  stop_server

  # The workbook: the header, every row of the calendar, the footer, a blank row and the notes.
  local n book
  n=$(sed -n 1p "$dir/rows.txt")
  book=$("$python" "$read_xls" "$dir/Lote norte 3.xls") || fail "xlrd cannot read the workbook"
  "$python" - "$n" "$book" <<'PY' || fail "the workbook the Windows client wrote ($kind server)"
import json, sys
n, book = int(sys.argv[1]), json.loads(sys.argv[2])
cells = book["cells"]
assert book["sheets"][0] == "Lote norte 3", book["sheets"]
assert len(cells) > n + 3, (len(cells), n)
assert cells[0][0] == [1, "No. de riego"] and cells[0][1] == [1, "Fecha"], cells[0][:2]
assert [c[0][1] for c in cells[1:n + 1]] == list(range(1, n + 1)), "irrigation numbers"
assert all(c[1][0] == 3 for c in cells[1:n + 1]), "dates are dates"
PY
  # The printout: what the calendar was asked for, read by pdftotext.
  local text
  text=$(pdftotext -layout "$dir/calendario.pdf" - | tr -s ' ') || fail "pdftotext cannot read the PDF"
  grep -q 'Superficie: 12.50 ha' <<<"$text" || fail "the printout lacks the area ($kind server)"
  grep -q 'Gasto 80.00 l/s' <<<"$text" || fail "the printout lacks the flow ($kind server)"
  grep -qi 'Lote: lote norte 3' <<<"$text" || fail "the printout lacks the plot ($kind server)"
  for picture in windows-main.png windows-balance.png; do
    [ -s "$dir/$picture" ] || fail "no $picture ($kind server)"
  done
  echo "The Windows client planned, exported and printed against the $kind server"
}

if [ -n "$graficos" ]; then
  mkdir -p "$out"
  wine "$graficos" --gtest_brief=1 >"$out/graficos.log" 2>&1
  status=$?
  tr -d '\r' <"$out/graficos.log" | grep -v -E '^(fixme|err|warn):'
  [ "$status" -eq 0 ] || fail "the chart's module under Wine"
  echo "The chart and the preview came from tovenal-graficos.dll"
fi

run windows "$(loopback 77)" wine "$winserver"
if [ -n "${TOVENAL_SCREENSHOTS_DIR:-}" ]; then
  cp "$out/windows/windows-main.png" "$out/windows/windows-balance.png" "$TOVENAL_SCREENSHOTS_DIR/"
fi
if [ -n "$linuxserver" ] && [ -x "$linuxserver" ]; then
  run linux "$(loopback 78)" "$linuxserver"
else
  echo "SKIPPED: the Windows client against the Linux server needs the gcc tree's tovenal-server"
fi
