#!/usr/bin/env bash
# scripts/setup.sh against stand-ins for dpkg-query, apt-get, sudo and id: a machine that has every
# package runs neither apt-get nor sudo; a machine that lacks one installs exactly that one, and
# only when its set is asked for; a user without sudo is told the root command. Then every name of
# both lists must be one the real dpkg-query reports installed (a virtual name never is, so it
# would send every ./run to apt-get again).
set -euo pipefail
top=$(cd "$(dirname "$0")/../.." && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "FALLO: $*" >&2; exit 1; }

mkdir -p "$work/bin"
cat >"$work/bin/dpkg-query" <<'STUB'
#!/usr/bin/env bash
name=${!#}
if grep -qx "$name" "$STUB_MISSING" 2>/dev/null; then
  printf 'unknown ok not-installed'; exit 1
fi
printf 'install ok installed'
STUB
for tool in apt-get sudo; do
  printf '#!/usr/bin/env bash\necho "%s $*" >>"$STUB_LOG"\n' "$tool" >"$work/bin/$tool"
done
printf '#!/usr/bin/env bash\necho "${STUB_UID:-1000}"\n' >"$work/bin/id"
chmod +x "$work/bin/"*
export STUB_LOG="$work/calls" STUB_MISSING="$work/missing"

run_setup() { : >"$STUB_LOG"; PATH="$work/bin:$PATH" bash "$top/scripts/setup.sh" "$@" 2>"$work/err"; }

# Everything present, as a user and as root, for either set: nothing runs.
for uid in 1000 0; do
  for set in run test; do
    : >"$STUB_MISSING"
    STUB_UID=$uid run_setup $set || fail "setup.sh $set falló con todo instalado (uid $uid)"
    [ ! -s "$STUB_LOG" ] || fail "con todo instalado se llamó a: $(cat "$STUB_LOG")"
  done
done

# One package missing, as a user: sudo apt-get for that package only, by both sets when it is one
# ./run needs, by the test set only when only ./test needs it.
lists() { cat "$@" | grep -v -E '^\s*(#|$)'; }
for case in "run run" "test run" "test test"; do
  read -r set list <<<"$case"
  missing=$(lists "$top/scripts/packages-$list.txt" | tail -n 1)
  echo "$missing" >"$STUB_MISSING"
  STUB_UID=1000 run_setup "$set" || fail "setup.sh $set falló con $missing ausente"
  grep -q "^sudo apt-get install .* $missing\$" "$STUB_LOG" \
    || fail "setup.sh $set no instaló $missing con sudo: $(cat "$STUB_LOG")"
done
missing=$(lists "$top/scripts/packages-test.txt" | head -n 1)
echo "$missing" >"$STUB_MISSING"
STUB_UID=1000 run_setup run || fail "setup.sh run falló"
[ ! -s "$STUB_LOG" ] || fail "setup.sh run instaló $missing, que sólo ./test usa: $(cat "$STUB_LOG")"
# As root: apt-get itself, no sudo.
first=$(lists "$top/scripts/packages-run.txt" | head -n 1)
echo "$first" >"$STUB_MISSING"
STUB_UID=0 run_setup run || fail "setup.sh falló como root"
! grep -q '^sudo' "$STUB_LOG" || fail "root no necesita sudo: $(cat "$STUB_LOG")"
grep -q "^apt-get install .* $first\$" "$STUB_LOG" || fail "root no instaló $first"
# A user on a machine without sudo (a minimal Debian): no apt-get, the root command to run instead.
mkdir -p "$work/nosudo"
for tool in bash cat grep dirname; do ln -s "$(command -v "$tool")" "$work/nosudo/$tool"; done
cp "$work/bin/dpkg-query" "$work/bin/id" "$work/bin/apt-get" "$work/nosudo/"
: >"$STUB_LOG"
if STUB_UID=1000 PATH="$work/nosudo" "$BASH" "$top/scripts/setup.sh" run 2>"$work/err"; then
  fail "setup.sh sin sudo terminó bien sin instalar $first"
fi
[ ! -s "$STUB_LOG" ] || fail "sin sudo se llamó a: $(cat "$STUB_LOG")"
grep -q "su -c .*setup.sh.*run" "$work/err" || fail "sin sudo no dice qué ejecutar: $(cat "$work/err")"

# The real lists against the real package database (on CI setup.sh has installed them all).
if command -v dpkg-query >/dev/null; then
  for list in run test; do
    while read -r p; do
      status=$(dpkg-query -W -f='${Status}' "$p" 2>/dev/null || true)
      [ "$status" = "install ok installed" ] \
        || fail "scripts/packages-$list.txt: $p no figura como instalado (¿nombre virtual?)"
    done < <(lists "$top/scripts/packages-$list.txt")
  done
fi
echo "setup.sh: correcto"
