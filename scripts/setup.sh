#!/usr/bin/env bash
# Installs the Debian packages of one set that this machine lacks, so that a fresh Debian 12
# machine needs nothing else. Usage: scripts/setup.sh [run|test]
#   run   what ./run needs to build and run the program (scripts/packages-run.txt)
#   test  that and what ./test adds (scripts/packages-test.txt); the default
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
set_name=${1:-test}
case "$set_name" in
  run) lists=("$here/packages-run.txt") ;;
  test) lists=("$here/packages-run.txt" "$here/packages-test.txt") ;;
  *) echo "uso: scripts/setup.sh [run|test]" >&2; exit 2 ;;
esac
mapfile -t wanted < <(cat "${lists[@]}" | grep -v -E '^\s*(#|$)')
missing=()
for p in "${wanted[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done
if [ ${#missing[@]} -eq 0 ]; then
  exit 0
fi
echo "Instalando paquetes: ${missing[*]}" >&2
sudo=""
if [ "$(id -u)" -ne 0 ]; then
  if ! command -v sudo >/dev/null; then
    # A minimal Debian has no sudo: say what to run as root instead of failing on a missing command.
    echo "Faltan paquetes y no hay sudo: instálelos como root con" >&2
    echo "  su -c '$here/setup.sh $set_name'" >&2
    exit 1
  fi
  sudo="sudo"
fi
export DEBIAN_FRONTEND=noninteractive
$sudo apt-get update -q
$sudo apt-get install -y -q --no-install-recommends "${missing[@]}"
