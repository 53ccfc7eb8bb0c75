#!/usr/bin/env bash
# The product built for Windows with mingw-w64 in a tree of its own (build/windows): the libraries,
# the planning server, and the client with a Qt for Windows built from Debian's sources
# (scripts/windows-qt.sh, cached outside the checkout); their tests run under Wine, the client's
# on Xvfb against the Windows and the Linux server, and the Windows installer is made, installed,
# used and uninstalled.
# Skipped, with a line that says why, where the cross compiler or Wine is missing.
# Usage: scripts/windows-test.sh [JOBS]
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
cd "$top"
jobs=${1:-$(nproc)}
if ! command -v x86_64-w64-mingw32-g++-posix >/dev/null; then
  echo "SKIPPED: the Windows build needs g++-mingw-w64-x86-64-posix"
  exit 0
fi
if ! command -v wine >/dev/null; then
  echo "SKIPPED: the Windows tests need Wine (package wine)"
  exit 0
fi
tree=build/windows
mkdir -p "$tree"

# Sources Debian ships that have no mingw build: the upstream tarball of a Debian source package,
# pinned here by version and SHA-256 (docs/WINDOWS.md), fetched through a private apt directory
# whose deb-src entries are made from the machine's own apt configuration
# (scripts/debian-source.sh). fetch_orig PACKAGE FILE SHA256
deps=$top/$tree/deps
mkdir -p "$deps"
cache=${XDG_CACHE_HOME:-$HOME/.cache}/tovenal
# shellcheck source=scripts/debian-source.sh
. "$top/scripts/debian-source.sh"
fetch_orig() {
  local package=$1 file=$2 sha256=$3
  if [ ! -f "$deps/$file" ]; then
    debian_source_init "$cache/apt" && debian_source "$cache/apt" "$package" "$deps" || true
  fi
  if [ ! -f "$deps/$file" ]; then
    echo "FAILED: $file (Debian's source package $package) could not be fetched" >&2
    exit 1
  fi
  if ! echo "$sha256  $deps/$file" | sha256sum -c --quiet -; then
    echo "FAILED: $file is not the pinned source of $package (SHA-256 differs)" >&2
    exit 1
  fi
}

# SQLite: its amalgamation (sqlite3.c) generated from Debian's sqlite3 source package, which needs
# tclsh (package tcl) and the host's C compiler.
sqlite_version=3.40.1
if [ ! -f "$deps/sqlite/sqlite3.c" ]; then
  fetch_orig sqlite3 "sqlite3_${sqlite_version}.orig.tar.xz" \
    aaa776260ab4dc976db34aa7891819484c8676b5b2783123ebc6301e2ca5d655
  (
    cd "$deps"
    rm -rf "sqlite3-$sqlite_version" sqlite sqlite-build
    tar xf "sqlite3_${sqlite_version}.orig.tar.xz"
    mkdir -p sqlite-build sqlite
    cd sqlite-build
    "../sqlite3-$sqlite_version/configure" >/dev/null
    make -s sqlite3.c >/dev/null
    cp sqlite3.c sqlite3.h ../sqlite/
  )
fi
# cpp-httplib, the server tests' HTTP client: Debian's build of it is a library for this system
# only, its source package has the header-only form.
if [ ! -f "$deps/httplib/httplib.h" ]; then
  fetch_orig cpp-httplib "cpp-httplib_0.11.4+ds.orig.tar.xz" \
    8b1a5df569003b6a4f24c68489bbda5c64aec94697bdc9ebba5d79408b2ae7eb
  mkdir -p "$deps/httplib"
  tar xf "$deps/cpp-httplib_0.11.4+ds.orig.tar.xz" -C "$deps/httplib" --strip-components=1 \
    --wildcards '*/httplib.h'
fi

# A Wine prefix of the tree's own, made once, before the build: the bundled database is built by
# running the Windows builder. Wine's own chatter stays out of the output.
# Wine's menu builder stays off: it would copy start-menu entries and file associations into this
# machine's own desktop menus.
export WINEPREFIX=$top/$tree/wineprefix WINEDEBUG=-all WINEDLLOVERRIDES=winemenubuilder.exe=d
if [ ! -d "$WINEPREFIX" ]; then
  wineboot --init >/dev/null 2>&1 || true
fi
# Qt for Windows, built once from Debian's sources into a cache outside the checkout
# (scripts/windows-qt.sh; seconds when it is there): the client and the installer need it.
qt=$(scripts/windows-qt.sh "$(( jobs < 8 ? jobs : 8 ))" | tail -1)
[ -f "$qt/.complete" ] || { echo "FAILED: Qt for Windows was not built"; exit 1; }
# The Linux server the Windows client also talks to: the gcc tree's, where it is built.
linux_server=$top/build/asan/bin/tovenal-server
[ -x "$linux_server" ] || linux_server=""
# -O1 without debug information: the tree is there to show that the code builds and behaves on
# Windows, and this keeps its compile time small.
cmake -S . -B "$tree" -G Ninja -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake \
  -DCMAKE_BUILD_TYPE=Release -DCMAKE_C_FLAGS_RELEASE="-O1 -DNDEBUG" \
  -DCMAKE_CXX_FLAGS_RELEASE="-O1 -DNDEBUG" -DTOVENAL_SQLITE_SOURCE="$deps/sqlite" \
  -DTOVENAL_HTTPLIB_SOURCE="$deps/httplib" \
  -DTOVENAL_WINDOWS_QT="$qt" -DCMAKE_PREFIX_PATH="$qt" -DQT_HOST_PATH=/usr \
  -DQT_HOST_PATH_CMAKE_DIR="/usr/lib/$(gcc -dumpmachine)/cmake" \
  -DTOVENAL_LINUX_SERVER="$linux_server" \
  -DTOVENAL_PORTABLE=ON -DTOVENAL_WERROR=ON >/dev/null
cmake --build "$tree" -j "$jobs"
cd "$tree"
ctest --output-on-failure -j "$jobs" --timeout 300

# The Windows installer (NSIS through CPack: client, server, database builder, bundled database,
# Qt and the run-time, a start-menu entry, an uninstaller), installed, used and uninstalled in a
# fresh Wine prefix. Compressed with zlib here: LZMA, the default for a release, costs three
# times the CPU for the same files.
command -v makensis >/dev/null ||
  { echo "FAILED: the Windows installer needs makensis (package nsis)"; exit 1; }
cpack -G NSIS -D CPACK_NSIS_COMPRESSOR=zlib >/dev/null
bash "$top/tests/windows/installer.sh" "$top/$tree/packages/Tovenal-1.0.0-win64.exe" \
  "$top/$tree/bin/windows_client_tests.exe" "$top/$tree/bin/Qt6Test.dll" \
  "$top/$tree/tests/windows/installer" || exit 1

# The Windows server serving the Linux client over loopback: the gcc tree's client tests against
# the real planning server (catalogues, a plan, a restart, refused changes), with the server being
# tovenal-server.exe under Wine on the database the Windows builder made. Not the HTTPS test: the
# Windows tree has no OpenSSL (docs/WINDOWS.md).
client=$top/build/asan/tests/remote_planning_server
if [ -x "$client" ]; then
  TOVENAL_SERVER_LAUNCHER=wine TOVENAL_BIN_DIR=$top/$tree/bin \
    TOVENAL_DB_FILE=$top/$tree/data/tovenal.db ASAN_OPTIONS=detect_leaks=0 "$client" \
    --gtest_brief=1 --gtest_filter='-*Tls*' 2>&1 | grep -v -E '^[0-9a-fx]+:[0-9]+: |^tovenal-server: |^[0-9-]+ [0-9:]+ '
  status=${PIPESTATUS[0]}
  [ "$status" -eq 0 ] || { echo "FAILED: the Linux client against the Windows server"; exit 1; }
  echo "The Windows server served the Linux client over loopback"
else
  echo "SKIPPED: the Linux client against the Windows server needs the gcc tree's" \
    "build/asan/tests/remote_planning_server (./test builds it)"
fi
