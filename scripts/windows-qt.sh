#!/usr/bin/env bash
# Qt for Windows (mingw-w64), built from Debian's own source packages of the host's Qt version
# (qt6-base, qt6-charts; Debian's patches applied), with the host's Qt as the tools' Qt
# (QT_HOST_PATH: moc, rcc, uic run on this machine). Debian has no Qt for mingw, and this is the
# same source the Linux client is built against.
#
# The result goes to a cache folder outside the checkout, one folder per key (the source
# versions, the compiler and the configure lines), so a second run costs a few seconds and a
# change of any of them builds anew beside the old one. Prints the install prefix as its last line.
# Usage: scripts/windows-qt.sh [JOBS]   (at most 8 jobs, run under nice: the machine is shared)
# Environment: TOVENAL_QT_CACHE overrides the cache folder.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
jobs=${1:-8}
[ "$jobs" -le 8 ] || jobs=8
cache=${TOVENAL_QT_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/tovenal/qt-windows}
triple=x86_64-w64-mingw32

for tool in $triple-g++-posix cmake ninja dpkg-source; do
  command -v "$tool" >/dev/null || { echo "FAILED: Qt for Windows needs $tool" >&2; exit 1; }
done
base_version=$(dpkg-query -W -f='${source:Version}' qt6-base-dev)
charts_version=$(dpkg-query -W -f='${source:Version}' qt6-charts-dev)
host_cmake=/usr/lib/$(gcc -dumpmachine)/cmake

# What the Windows build of Qt leaves out, and why:
# - OpenGL: mingw has no desktop OpenGL import Qt could rely on under Wine and on every Windows
#   machine; the client draws with the raster engine, and QtCharts builds without it.
# - OpenSSL: Debian ships none for mingw; Schannel, Windows' own TLS, does HTTPS instead.
# - SQL and D-Bus: the client uses neither.
# - The libraries Debian's build takes from the system (zlib, PCRE2, HarfBuzz, libpng, libjpeg,
#   FreeType) are Qt's bundled copies here: there is no mingw build of them to link.
# - Tablet events: Debian's +dfsg tarball drops src/3rdparty/wintab, which they need.
# - Direct2D stays on: without it PrintSupport does not link.
base_options=(
  -DCMAKE_BUILD_TYPE=Release -DBUILD_SHARED_LIBS=ON
  -DQT_HOST_PATH=/usr -DQT_HOST_PATH_CMAKE_DIR="$host_cmake"
  -DQT_BUILD_EXAMPLES=OFF -DQT_BUILD_TESTS=OFF -DQT_BUILD_BENCHMARKS=OFF
  -DINPUT_opengl=no -DFEATURE_opengl=OFF -DFEATURE_opengl_dynamic=OFF
  -DFEATURE_schannel=ON -DFEATURE_openssl=OFF
  -DFEATURE_sql=OFF -DFEATURE_dbus=OFF
  -DFEATURE_system_zlib=OFF -DFEATURE_system_pcre2=OFF -DFEATURE_system_harfbuzz=OFF
  -DFEATURE_system_png=OFF -DFEATURE_system_jpeg=OFF -DFEATURE_system_freetype=OFF
  -DFEATURE_tabletevent=OFF
)
charts_options=(-DCMAKE_BUILD_TYPE=Release -DQT_BUILD_EXAMPLES=OFF -DQT_BUILD_TESTS=OFF)

compiler=$($triple-g++-posix --version | head -1)
key=$(printf '%s\n' "$base_version" "$charts_version" "$compiler" "${base_options[@]}" \
  "${charts_options[@]}" | sha256sum | cut -c1-12)
prefix=$cache/qt-${base_version%%+*}-$key
if [ -f "$prefix/.complete" ]; then
  echo "$prefix"
  exit 0
fi

work=$cache/work-$key
rm -rf "$work" "$prefix"
mkdir -p "$work"
# shellcheck source=scripts/debian-source.sh
. "$top/scripts/debian-source.sh"
apt_dir=${XDG_CACHE_HOME:-$HOME/.cache}/tovenal/apt
debian_source_init "$apt_dir"
debian_source "$apt_dir" "qt6-base=$base_version" "$cache/sources"
debian_source "$apt_dir" "qt6-charts=$charts_version" "$cache/sources"
extract() {
  local package=$1 version=$2 dsc
  dsc=$cache/sources/${package}_${version#*:}.dsc
  # apt checked every file against the archive's signed index; the maintainer's own signature
  # on the .dsc needs a keyring this machine does not have.
  dpkg-source --no-check -q -x "$dsc" "$work/$package" >/dev/null
}
extract qt6-base "$base_version"
extract qt6-charts "$charts_version"

# The cross compiler for Qt's own build: shared libraries and the posix thread model, as for the
# client.
cat >"$work/toolchain.cmake" <<EOF
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(CMAKE_C_COMPILER $triple-gcc-posix)
set(CMAKE_CXX_COMPILER $triple-g++-posix)
set(CMAKE_RC_COMPILER $triple-windres)
set(CMAKE_FIND_ROOT_PATH /usr/$triple $prefix)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE BOTH)
EOF

build() {
  local log=$work/$1.log
  shift
  if ! nice -n 10 "$@" >>"$log" 2>&1; then
    tail -40 "$log" >&2
    echo "FAILED: building Qt for Windows; the whole log is $log" >&2
    exit 1
  fi
}
echo "Building Qt ${base_version%%+*} for Windows from Debian's sources into $prefix" >&2
build qtbase cmake -S "$work/qt6-base" -B "$work/build-base" -G Ninja \
  -DCMAKE_TOOLCHAIN_FILE="$work/toolchain.cmake" -DCMAKE_INSTALL_PREFIX="$prefix" \
  "${base_options[@]}"
build qtbase cmake --build "$work/build-base" -j "$jobs"
build qtbase cmake --install "$work/build-base"
build qtcharts "$prefix/bin/qt-cmake" -S "$work/qt6-charts" -B "$work/build-charts" -G Ninja \
  "${charts_options[@]}"
build qtcharts cmake --build "$work/build-charts" -j "$jobs"
build qtcharts cmake --install "$work/build-charts"
rm -rf "$work"
touch "$prefix/.complete"
echo "$prefix"
