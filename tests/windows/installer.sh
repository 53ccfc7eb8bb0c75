#!/usr/bin/env bash
# The Windows installer under Wine, in a fresh prefix: installed silently, the installed server
# started on its bundled database, the installed client started against it (its main window shown,
# the catalogues asked for), a plan made with the installed Qt and run-time (the client's test
# program put in the installed folder for that run only), then uninstalled silently, and nothing
# of the program left in the prefix: no file, no start-menu entry, no registry key.
# Usage: installer.sh INSTALLER.exe TESTS.exe Qt6Test.dll WORK_DIR
set -uo pipefail
installer=$1 tests=$2 testdll=$3 work=$4
command -v wine >/dev/null || { echo "SKIPPED: the installer test needs Wine"; exit 0; }
for need in xvfb-run:xvfb xwininfo:x11-utils; do
  command -v "${need%%:*}" >/dev/null ||
    { echo "FAILED: the installer test needs ${need%%:*} (package ${need#*:})"; exit 1; }
done
# One X display for every Wine program of the prefix (see client.sh).
if [ -z "${TOVENAL_INSTALLER_DISPLAY:-}" ]; then
  TOVENAL_INSTALLER_DISPLAY=1 exec xvfb-run -a -s '-screen 0 1600x1000x24' bash "$0" "$@"
fi
# Wine's menu builder would copy the start-menu entries into this machine's own desktop menus.
export WINEPREFIX=$work/wineprefix WINEDEBUG=-all WINEDLLOVERRIDES=winemenubuilder.exe=d
rm -rf "$work"
mkdir -p "$work/out"
fail() { echo "FAILED: $*"; exit 1; }
server_pid= client_pid=
cleanup() {
  [ -n "$client_pid" ] && kill "$client_pid" 2>/dev/null
  [ -n "$server_pid" ] && kill -INT "$server_pid" 2>/dev/null
  wineserver -k 2>/dev/null
}
trap cleanup EXIT
wineboot --init >"$work/wineboot.log" 2>&1
wineserver -w

wine "$installer" /S >"$work/install.log" 2>&1 || fail "the installer ended with status $?"
wineserver -w
dir=$WINEPREFIX/drive_c/Program\ Files/Tovenal
menu=$WINEPREFIX/drive_c/ProgramData/Microsoft/Windows/Start\ Menu/Programs/Tovenal
for file in bin/tovenal.exe bin/tovenal-server.exe bin/tovenal-dbbuild.exe data/tovenal.db \
  bin/Qt6Core.dll bin/Qt6Charts.dll bin/libstdc++-6.dll bin/qt.conf \
  bin/plugins/platforms/qwindows.dll bin/plugins/styles/qwindowsvistastyle.dll \
  bin/translations/qtbase_es.qm Desinstalar.exe; do
  [ -s "$dir/$file" ] || fail "the installer did not put $file in place"
done
[ -f "$menu/Tovenal.lnk" ] || fail "no start-menu entry"
uninstall_key='HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall\Tovenal'
wine reg query "$uninstall_key" >/dev/null 2>&1 || fail "the program is not listed to uninstall"

. "$(dirname "$0")/../support/loopback.sh"
addr=$(loopback 79)
accepts() { (exec 3<>/dev/tcp/$addr/8080) 2>/dev/null; }
accepts && fail "$addr:8080 is already taken"
# The installed server, on the database it finds beside itself; its log shows what it was asked.
wine "$dir/bin/tovenal-server.exe" --listen $addr --port 8080 >"$work/server.log" 2>&1 &
server_pid=$!
for _ in $(seq 300); do accepts && break; sleep 0.1; done
accepts || { cat "$work/server.log"; fail "the installed server does not answer"; }

# The installed client, as the start-menu entry starts it, against that server.
TOVENAL_HOST=$addr wine "$dir/bin/tovenal.exe" ToveGranos >/dev/null 2>&1 &
client_pid=$!
shown=
for _ in $(seq 600); do
  if xwininfo -root -tree 2>/dev/null | grep -q '"Tovenal 1.0.0.0"'; then shown=1; break; fi
  kill -0 "$client_pid" 2>/dev/null || break
  sleep 0.1
done
[ -n "$shown" ] || fail "the installed client showed no main window"
sleep 1
kill -0 "$client_pid" 2>/dev/null || fail "the installed client stopped after showing its window"
grep -q 'datasnap' "$work/server.log" || fail "the installed client asked the server nothing"
kill "$client_pid"
wait "$client_pid" 2>/dev/null
client_pid=

# A plan, a workbook and a printout made with the installed Qt, plugins and run-time.
cp "$tests" "$testdll" "$dir/bin/"
# Output to a file, never to a pipe: Wine's helper processes inherit the descriptors and would
# hold a pipe open after the program ended.
TOVENAL_HOST=$addr TOVENAL_OUTPUT_DIR=$(winepath -w "$work/out") \
  wine "$dir/bin/$(basename "$tests")" --gtest_brief=1 >"$work/client.log" 2>&1
status=$?
tr -d '\r' <"$work/client.log" | grep -v -E '^(fixme|err|warn):'
rm -f "$dir/bin/$(basename "$tests")" "$dir/bin/$(basename "$testdll")"
[ "$status" -eq 0 ] || fail "the client's plan with the installed files"
[ -s "$work/out/Lote norte 3.xls" ] && [ -s "$work/out/calendario.pdf" ] ||
  fail "no workbook or printout from the installed files"
kill -INT "$server_pid"
wait "$server_pid" 2>/dev/null
server_pid=
wineserver -w

wine "$dir/Desinstalar.exe" /S >"$work/uninstall.log" 2>&1 || fail "the uninstaller ended with status $?"
wineserver -w
[ ! -e "$dir" ] || fail "the uninstaller left $(cd "$dir" && find . | head -5 | tr '\n' ' ')"
[ ! -e "$menu" ] || fail "the uninstaller left the start-menu folder"
left=$(find "$WINEPREFIX/drive_c" -iname '*tovenal*' | head -5)
[ -z "$left" ] || fail "the uninstaller left $left"
keys=$(grep -i -n 'tovenal' "$WINEPREFIX"/*.reg | head -5)
[ -z "$keys" ] || fail "the uninstaller left registry entries: $keys"
echo "The installer installed, the installed client planned against the installed server, and the uninstaller left nothing"
