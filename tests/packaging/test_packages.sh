#!/usr/bin/env bash
# The Debian packages as a user gets them: built by CPack from this tree, checked by lintian,
# unpacked into a temporary root, and run from there. The server must start from the unpacked
# layout on the bundled database with the shipped configuration file and answer; the client must
# start from it, find what it loads at run time and fetch the catalogues from that server; systemd
# must accept the unit. Arguments: the build tree, the host number of this test's own loopback address (tests/support/loopback.sh).
set -euo pipefail
tree=$(cd "$1" && pwd)
. "$(dirname "$0")/../support/loopback.sh"
addr=$(loopback "$2")
skip() { echo "SKIPPED: $*"; exit 77; }
command -v cpack >/dev/null || skip "cpack is missing"
command -v dpkg-deb >/dev/null || skip "dpkg-deb is missing (package dpkg)"
command -v dpkg-shlibdeps >/dev/null || skip "dpkg-shlibdeps is missing (package dpkg-dev)"
command -v curl >/dev/null || skip "curl is missing"

work=$(mktemp -d)
server_pid=""
client_pid=""
editors_pid=""
cleanup() {
  for pid in $client_pid $editors_pid $server_pid; do
    kill "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
  done
  rm -rf "$work"
}
trap cleanup EXIT
fail() { echo "FAILED: $*" >&2; exit 1; }

# gzip instead of xz: the same packages, a fraction of the compression time.
(cd "$work" && cpack --config "$tree/CPackConfig.cmake" -B "$work/out" \
   -D CPACK_OUTPUT_FILE_PREFIX="$work/out" -D CPACK_DEBIAN_COMPRESSION_TYPE=gzip \
   >"$work/cpack.log" 2>&1) \
  || { cat "$work/cpack.log"; fail "cpack"; }
client_deb=$(ls "$work"/out/tovenal_*.deb)
server_deb=$(ls "$work"/out/tovenal-server_*.deb)

# Fields a user and apt rely on.
for deb in "$client_deb" "$server_deb"; do
  fields=$(dpkg-deb -f "$deb" Package Version Architecture Depends Maintainer Description)
  grep -q '^Depends: .*libc6' <<<"$fields" || fail "$(basename "$deb"): no shared-library dependencies: $fields"
done
dpkg-deb -f "$client_deb" Depends | grep -q 'libqt6widgets6' || fail "client depends on no Qt"
dpkg-deb -f "$client_deb" Depends | grep -q 'qt6-qpa-plugins' || fail "client lacks the platform plugins"
dpkg-deb -f "$server_deb" Depends | grep -q 'libsqlite3' || fail "server depends on no SQLite"
dpkg-deb -I "$server_deb" conffiles | grep -qx /etc/tovenal/tovenal-server.conf \
  || fail "the configuration file is not a conffile"
# The descriptions as apt shows them: a synopsis, then a long description of several lines, with
# no stray separator (a CMake list once put ";" at the start of every line).
for deb in "$client_deb" "$server_deb"; do
  if command -v apt >/dev/null; then
    shown=$(apt show "$deb" 2>/dev/null | sed -n '/^Description:/,$p')
  else
    shown="Description: $(dpkg-deb -f "$deb" Description)"
  fi
  lines=$(grep -c '^ [A-Za-z]' <<<"$shown" || true)
  { [ "$lines" -ge 2 ] && ! grep -q ';' <<<"$shown"; } \
    || fail "$(basename "$deb"): description as shown: $shown"
done

if command -v lintian >/dev/null; then
  # Warnings are listed (packaging/README.md says which stay and why); an error fails.
  lintian --fail-on error "$client_deb" "$server_deb" || fail "lintian reports errors"
else
  echo "SKIPPED: lintian is missing (package lintian): the packages were not checked"
fi

root=$work/root
mkdir -p "$root"
dpkg-deb -x "$client_deb" "$root"
dpkg-deb -x "$server_deb" "$root"
for f in usr/bin/tovenal usr/lib/tovenal/libtovenal-graficos.so usr/bin/tovenal-server usr/bin/tovenal-dbbuild \
         usr/share/tovenal-server/tovenal.db usr/share/tovenal-server/seed/schema.sql \
         usr/share/applications/tovenal.desktop usr/share/metainfo/tovenal.metainfo.xml \
         usr/share/icons/hicolor/16x16/apps/tovenal.png usr/share/icons/hicolor/256x256/apps/tovenal.png \
         usr/share/man/man1/tovenal.1.gz usr/share/man/man1/tovenal-server.1.gz \
         usr/share/man/man1/tovenal-dbbuild.1.gz usr/share/doc/tovenal/copyright \
         usr/share/doc/tovenal-server/copyright lib/systemd/system/tovenal-server.service \
         etc/tovenal/tovenal-server.conf; do
  [ -e "$root/$f" ] || fail "$f is not in the packages"
done
if command -v desktop-file-validate >/dev/null; then
  desktop-file-validate "$root/usr/share/applications/tovenal.desktop" || fail "desktop entry"
fi

export ASAN_OPTIONS=detect_leaks=0
# The shipped configuration file, but on this test's address and without its database line, so
# that the server has to find the bundled database in the unpacked layout on its own.
grep -v '^db *=' "$root/etc/tovenal/tovenal-server.conf" >"$work/server.conf"
"$root/usr/bin/tovenal-server" --config "$work/server.conf" --listen "$addr" --port 8080 \
  2>"$work/server.log" &
server_pid=$!
base="http://$addr:8080/datasnap/rest"
for _ in $(seq 1 100); do
  grep -q escuchando "$work/server.log" && break
  kill -0 "$server_pid" 2>/dev/null || { cat "$work/server.log"; fail "the server did not start"; }
  sleep 0.1
done
grep -q "con la base de datos $root/usr/bin/../share/tovenal-server/tovenal.db" "$work/server.log" \
  || { cat "$work/server.log"; fail "the server did not open the bundled database"; }
answer=$(curl -s --max-time 10 -X POST --data '{"DriverName":"Datasnap","CommunicationProtocol":"http","HostName":"'"$addr"'","Port":"8080","DatasnapContext":"datasnap/","Filters":"{}","DSProxyPort":"211","ServerConnection":"TsmModulo.GetConnectionToveGranos"}' \
  -H 'Content-Type: text/plain;charset=UTF-8' "$base/DSAdmin/%22Connect%22/")
grep -q '"result"' <<<"$answer" || fail "connect answered: $answer"

# The packaged builder makes a database from the packaged seeds.
"$root/usr/bin/tovenal-dbbuild" --seed "$root/usr/share/tovenal-server/seed" --out "$work/rebuilt.db" \
  || fail "the packaged seeds do not build a database"
[ -s "$work/rebuilt.db" ] || fail "the builder wrote no database"

# The client, offscreen, with no settings of its own: the host comes from the environment. It
# has loaded what it needs once it has asked for the last catalogue.
mkdir -p "$work/home"
HOME=$work/home XDG_CONFIG_HOME=$work/home/.config QT_QPA_PLATFORM=offscreen \
  TOVENAL_HOST=$addr "$root/usr/bin/tovenal" ToveGranos >"$work/client.log" 2>&1 &
client_pid=$!
for _ in $(seq 1 300); do
  grep -q 'AS_GetRecords/dspEstado' "$work/server.log" && break
  kill -0 "$client_pid" 2>/dev/null || { cat "$work/client.log"; fail "the client ended"; }
  sleep 0.1
done
for provider in dspSuelos dspSistemas dspCultivo dspEstado; do
  grep -q "AS_GetRecords/$provider" "$work/server.log" \
    || { cat "$work/client.log" "$work/server.log"; fail "the client did not fetch $provider"; }
done
sleep 0.5
kill -0 "$client_pid" 2>/dev/null || { cat "$work/client.log"; fail "the client ended after loading"; }
grep -qi 'could not\|qt.qpa\|cannot' "$work/client.log" && { cat "$work/client.log"; fail "the client complained"; }

if command -v systemd-analyze >/dev/null; then
  # The unit as shipped, but with the program where it was unpacked: verify wants every command
  # of the unit to exist, and its manual page to open.
  sed "s|/usr/bin/tovenal-server|$root/usr/bin/tovenal-server|" \
    "$root/lib/systemd/system/tovenal-server.service" >"$work/tovenal-server.service"
  mkdir -p "$work/with-dropin"
  MANPATH=$root/usr/share/man systemd-analyze verify "$work/tovenal-server.service" \
    2>&1 | tee "$work/verify.log"
  [ -s "$work/verify.log" ] && fail "systemd-analyze verify has remarks on the unit"
  # The drop-in README.Debian gives for the credentials, on the same unit: systemd must take every
  # line, and the editors file's stand-in (for a machine without one) must be an editors file the
  # server starts with, so that the service cannot loop on a missing credential.
  readme=$root/usr/share/doc/tovenal-server/README.Debian
  awk '/^  \[Service\]$/ { on = 1 } on && /^$/ { exit } on { sub(/^  /, ""); print }' "$readme" \
    >"$work/dropin.conf"
  grep -q '^LoadCredential=editores:' "$work/dropin.conf" || fail "README.Debian: no credentials drop-in"
  cat "$work/tovenal-server.service" "$work/dropin.conf" >"$work/with-dropin/tovenal-server.service"
  MANPATH=$root/usr/share/man systemd-analyze verify "$work/with-dropin/tovenal-server.service" \
    >"$work/verify-dropin.log" 2>&1
  [ -s "$work/verify-dropin.log" ] && { cat "$work/verify-dropin.log"; fail "systemd has remarks on README.Debian's drop-in"; }
  sed -n 's/^SetCredential=editores://p' "$work/dropin.conf" >"$work/editores"
  [ -s "$work/editores" ] || fail "README.Debian: the editors file has no default"
  "$root/usr/bin/tovenal-server" --listen "$addr" --port 0 --db "$work/rebuilt.db" \
    --editors "$work/editores" >"$work/editors-server.log" 2>&1 &
  editors_pid=$!
  for _ in $(seq 1 100); do
    grep -q escuchando "$work/editors-server.log" && break
    kill -0 "$editors_pid" 2>/dev/null || break
    sleep 0.1
  done
  kill "$editors_pid" 2>/dev/null || true
  wait "$editors_pid" 2>/dev/null || true
  grep -q escuchando "$work/editors-server.log" \
    || { cat "$work/editors-server.log"; fail "the server refuses README.Debian's default editors file"; }
  # systemd's own rating of the sandbox (0 best, 10 worst; the threshold is in tenths).
  systemd-analyze security --offline=yes --threshold=11 "$work/tovenal-server.service" \
    >"$work/security.log" 2>&1 \
    || { cat "$work/security.log"; fail "the unit's exposure is above 1.1"; }
  # PrivateDevices= leaves the host's /dev/shm shared and writable by any user; the unit must give
  # the service one of its own. (Nothing here runs systemd, so this reads the unit as systemd
  # would merge it.)
  grep -Eq '^(TemporaryFileSystem|InaccessiblePaths)=-?/dev/shm( |$)' "$work/tovenal-server.service" \
    || fail "the service shares the host's /dev/shm"
else
  echo "SKIPPED: systemd-analyze is missing (package systemd): the unit was not verified"
fi
# The client's manual names every connection setting the program reads (variable and key).
page=$(gzip -dc "$root/usr/share/man/man1/tovenal.1.gz")
source_dir=$(cd "$(dirname "$0")/../.." && pwd)
settings=$(grep -rhoE 'AjusteDeConexion\("[A-Z_]+", QStringLiteral\("[A-Za-z/]+"\)' "$source_dir/app")
[ -n "$settings" ] || fail "no connection setting found in the program's sources"
while read -r variable key; do
  grep -q "$variable" <<<"$page" && grep -q "${key#*/}" <<<"$page" \
    || fail "tovenal(1) does not name $variable and $key"
done < <(sed -E 's/.*\("([A-Z_]+)", QStringLiteral\("([^"]+)"\)/\1 \2/' <<<"$settings")
echo "packages: $(basename "$client_deb") $(basename "$server_deb")"
