#!/usr/bin/env bash
# Checks the README's two commands as a newcomer meets them: a brand-new Debian minbase root made by
# debootstrap from this machine's own archive (its apt sources), a clone of this repository's HEAD
# in it, then ./run, which must build the program and show its main window under Xvfb, and ./test.
# Prints how many packages each installed. Run it by hand, as root, before changing the package
# lists or the scripts that install them; it takes long (the root is built from nothing).
#   scripts/fresh-root.sh [ROOT]     ROOT defaults to build/fresh-root (made anew each run)
# FRESH_JOBS (default 4) is how many cores ./test in the root may use: nproc answers that inside,
# so ./test sizes its builds and ctest to it. FRESH_SKIP_TEST=1 stops after ./run.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
root=$(realpath -m "${1:-$top/build/fresh-root}")
jobs=${FRESH_JOBS:-4}
[ "$(id -u)" -eq 0 ] || { echo "fresh-root: debootstrap and chroot need root" >&2; exit 1; }

say() { echo "== $(date -u +%H:%M:%S) $*"; }
minutes() { echo $(( ($2 - $1 + 30) / 60 )); }
start_all=$(date +%s)

# The host's tools for this check (not the root's: the root gets only what the commands install).
need=()
command -v debootstrap >/dev/null || need+=(debootstrap)
command -v Xvfb >/dev/null || need+=(xvfb)
command -v xwininfo >/dev/null || need+=(x11-utils)
command -v import >/dev/null || need+=(imagemagick)
command -v socat >/dev/null || need+=(socat)
if [ ${#need[@]} -gt 0 ]; then
  DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends "${need[@]}"
fi

# The archive: the first deb822 stanza of the host's apt sources that serves this release's main
# component; its keyring checks what debootstrap fetches.
. /etc/os-release
suite=$VERSION_CODENAME
stanza() {
  awk -v suite="$suite" '
    function flush() {
      if (types ~ /(^| )deb( |$)/ && suites ~ ("(^| )" suite "( |$)") && comps ~ /(^| )main( |$)/ && uri != "" && !done) {
        print uri, (key == "" ? "-" : key); done = 1
      }
      types = suites = comps = uri = key = ""
    }
    /^[ \t]*#/ { next }
    /^[ \t]*$/ { flush(); next }
    /^Types:/ { sub(/^Types:[ \t]*/, ""); types = $0 }
    /^URIs:/ { uri = $2 }
    /^Suites:/ { sub(/^Suites:[ \t]*/, ""); suites = $0 }
    /^Components:/ { sub(/^Components:[ \t]*/, ""); comps = $0 }
    /^Signed-By:/ { key = $2 }
    END { flush() }
  ' "$1"
}
mirror="" keyring=""
for f in /etc/apt/sources.list.d/*.sources; do
  [ -e "$f" ] || continue
  read -r mirror keyring < <(stanza "$f") || true
  [ -n "$mirror" ] && break
done
[ -n "${mirror:-}" ] || { echo "fresh-root: no deb822 source for $suite main in /etc/apt" >&2; exit 1; }
keyopt=()
[ "$keyring" != "-" ] && keyopt=(--keyring="$keyring")

if grep -q " $root[/ ]" /proc/mounts; then
  echo "fresh-root: something is still mounted under $root" >&2
  exit 1
fi
rm -rf --one-file-system "$root"
mkdir -p "$root"
say "debootstrap --variant=minbase $suite"
t0=$(date +%s)
debootstrap --variant=minbase "${keyopt[@]}" "$suite" "$root" "$mirror" >"$root.debootstrap.log" 2>&1 \
  || { tail -n 30 "$root.debootstrap.log"; echo "fresh-root: debootstrap failed" >&2; exit 1; }
# The root's apt reads the host's Debian sources (the same archive, its updates and security
# suites) and the host's settings on release-file dates, which a frozen archive needs.
rm -f "$root/etc/apt/sources.list"
for f in /etc/apt/sources.list.d/*.sources; do
  if [ "$keyring" = "-" ] || grep -q "^Signed-By: *$keyring" "$f"; then
    cp "$f" "$root/etc/apt/sources.list.d/"
  fi
done
for opt in Acquire::Check-Valid-Until Acquire::Check-Date; do
  value=$(apt-config dump "$opt" | sed -n "s/^$opt \"\\(.*\\)\";/\\1/p")
  [ -n "$value" ] && echo "$opt \"$value\";" >>"$root/etc/apt/apt.conf.d/99host-archive"
done
cp /etc/resolv.conf "$root/etc/resolv.conf"
# No service starts inside the root: PostgreSQL's and nginx's packages would otherwise start their
# servers on this machine's ports.
printf '#!/bin/sh\nexit 101\n' >"$root/usr/sbin/policy-rc.d"
chmod 755 "$root/usr/sbin/policy-rc.d"
count() { chroot "$root" dpkg-query -W -f='${Status}\n' | grep -c '^install ok installed$'; }
base_count=$(count)
say "minbase root ready: $base_count packages ($(minutes "$t0" "$(date +%s)") min)"

commit=$(git -C "$top" rev-parse HEAD)
git clone --quiet --no-hardlinks "$top" "$root/root/tovenal"
git -C "$root/root/tovenal" checkout --quiet --detach "$commit"
say "clone of $(git -C "$top" log -1 --format='%h %s' "$commit")"

# A display of the host's for the program; the root sees its socket.
display=""
for n in $(seq 90 99); do
  if [ ! -e "/tmp/.X11-unix/X$n" ] && [ ! -e "/tmp/.X$n-lock" ]; then display=$n; break; fi
done
[ -n "$display" ] || { echo "fresh-root: no free X display in :90-:99" >&2; exit 1; }
Xvfb ":$display" -screen 0 1600x1000x24 -nolisten tcp >"$root.xvfb.log" 2>&1 &
xvfb_pid=$!
cleanup() {
  for pid in "$xvfb_pid" "${forward_pids[@]}"; do
    kill "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
  done
  rm -f "$root".forward-*.sock
}
trap cleanup EXIT
for _ in $(seq 1 50); do [ -e "/tmp/.X11-unix/X$display" ] && break; sleep 0.1; done

# Runs a command in the root, in a mount and process namespace of its own, so that the mounts and
# every process left behind go when it ends. NET says what network it has:
#   shared   this machine's (the default);
#   private  a network of its own with only the loopback interface, so that the servers and tests
#            it starts clash with none of this machine (other engineers run the same tests on the
#            same loopback addresses), and the host's X display (./run shows its window there);
#   archive  the same private loopback, and the archive's hosts reached through forwarders: each
#            name answers on a loopback address of the root's, whose connections socat carries
#            over a Unix socket to a forwarder outside that connects to the real host. The root
#            sees its own /etc/hosts with those names added (a copy mounted over it, so the file
#            in the root stays as its packages made it).
in_root() {
  local net=()
  [ "${NET:-shared}" != shared ] && net=(--net)
  unshare --mount --propagation private --pid --fork "${net[@]}" bash -c '
    set -e
    root=$1 net=$2 forwards=$3; shift 3
    if [ "$net" != shared ]; then ip link set lo up; fi
    mount -t proc proc "$root/proc"
    mount --bind /sys "$root/sys"
    mount --bind /dev "$root/dev"
    mount -t devpts -o newinstance,ptmxmode=0666 devpts "$root/dev/pts"
    mount -t tmpfs -o mode=1777 shm "$root/dev/shm"
    if [ "$net" = private ]; then
      mkdir -p "$root/tmp/.X11-unix"
      mount --bind /tmp/.X11-unix "$root/tmp/.X11-unix"
    fi
    if [ "$net" = archive ]; then
      cp "$root/etc/hosts" "$forwards.hosts"
      while read -r host port address socket; do
        socat "TCP-LISTEN:$port,bind=$address,fork,reuseaddr" "UNIX-CONNECT:$socket" &
        echo "$address $host" >>"$forwards.hosts"
      done <"$forwards"
      mount --bind "$forwards.hosts" "$root/etc/hosts"
      sleep 0.5
    fi
    exec chroot "$root" /usr/bin/env -i HOME=/root TERM=dumb \
      PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin "$@"
  ' bash "$root" "${NET:-shared}" "$root.forwards" "$@"
}

# The forwarders outside, one per host and port of the root's apt sources.
forward_pids=()
start_forwarders() {
  local n=0 uri host port
  : >"$root.forwards"
  while read -r uri; do
    host=${uri#*://}
    host=${host%%/*}
    port=80
    [ "${uri%%://*}" = https ] && port=443
    case "$host" in *:*) port=${host##*:}; host=${host%:*} ;; esac
    grep -q "^$host $port " "$root.forwards" && continue
    n=$((n + 1))
    socat "UNIX-LISTEN:$root.forward-$n.sock,fork,unlink-early" "TCP:$host:$port" &
    forward_pids+=($!)
    echo "$host $port 127.0.1.$n $root.forward-$n.sock" >>"$root.forwards"
  done < <(sed -n 's/^URIs: *//p' "$root"/etc/apt/sources.list.d/*.sources | tr ' ' '\n' | grep .)
  for _ in $(seq 1 50); do
    [ -S "$root.forward-$n.sock" ] && break
    sleep 0.1
  done
}

# Both commands run on $jobs cores at a low priority: others share this machine.
last=$(( $(nproc) - 1 ))
cpus="$(( last - jobs + 1 ))-$last"

# ./run. Its first step, scripts/setup.sh run, needs the archive, so it runs alone first with the
# machine's network; ./run then finds nothing to install and runs on a loopback of its own.
say "./run: scripts/setup.sh run"
t0=$(date +%s)
in_root bash -c 'cd /root/tovenal && scripts/setup.sh run' >"$root.setup-run.log" 2>&1 \
  || { tail -n 30 "$root.setup-run.log"; echo "fresh-root: FAILED: scripts/setup.sh run" >&2; exit 1; }
run_count=$(count)
say "./run installed $((run_count - base_count)) packages ($run_count in all)"
say "./run ToveGranos on display :$display"
NET=private in_root taskset -c "$cpus" nice -n 10 \
  bash -c "cd /root/tovenal && DISPLAY=:$display ./run ToveGranos" \
  >"$root.run.log" 2>&1 &
run_pid=$!
# Processes of the root's build, found by their executable, so that only what this run started is
# ended.
pid_of() {
  local exe=$root/root/tovenal/build/release/bin/$1 p
  for p in /proc/[0-9]*; do
    [ "$(readlink "$p/exe" 2>/dev/null)" = "$exe" ] && echo "${p#/proc/}"
  done
  return 0
}
# The main window is shown once the program has reached its server and loaded the catalogues; its
# title is the program's description and version.
shown=""
for _ in $(seq 1 1800); do
  if xwininfo -display ":$display" -root -tree 2>/dev/null | grep -q '"Tovenal [0-9][0-9.]*"'; then
    shown=yes
    break
  fi
  kill -0 "$run_pid" 2>/dev/null || break
  sleep 1
done
run_status=fail
if [ -n "$shown" ]; then
  window=$(xwininfo -display ":$display" -root -tree | grep -m1 -o '0x[0-9a-f]* "Tovenal [0-9][0-9.]*"' | cut -d' ' -f1)
  xwininfo -display ":$display" -id "$window" | grep -q 'Map State: IsViewable' && run_status=pass
  sleep 2
  import -display ":$display" -window root "$root.run.png" || true
  say "main window $(xwininfo -display ":$display" -id "$window" | grep -E 'xwininfo|Map State' | tr -s ' \n' ' ')"
fi
client=$(pid_of tovenal)
[ -n "$client" ] && kill -TERM $client
wait "$run_pid" && run_exit=0 || run_exit=$?
# ./run stops the server it started when the program ends.
[ -z "$(pid_of tovenal-server)" ] || { run_status=fail; echo "fresh-root: the server outlived ./run" >&2; }
end_run=$(date +%s)
say "./run: $run_status (window shown: ${shown:-no}; ./run ended with $run_exit after the program was" \
  "ended; $(minutes "$t0" "$end_run") min)"
if [ "$run_status" != pass ]; then
  tail -n 40 "$root.run.log"
fi

test_status=skipped test_count=$run_count
if [ -z "${FRESH_SKIP_TEST:-}" ]; then
  # ./test on a loopback of its own (its tests take fixed loopback addresses, which the same
  # tests run on this machine would hold), with the archive forwarded for its install step and the
  # Windows tree's sources.
  [ -e "$root/etc/hosts" ] || { echo "fresh-root: the root has no /etc/hosts after ./run" >&2; exit 1; }
  start_forwarders
  say "./test on cores $cpus (nproc $jobs in the root; archive through $(wc -l <"$root.forwards") forwarder(s))"
  t0=$(date +%s)
  TIMEFORMAT='%U %S'
  if { time NET=archive in_root taskset -c "$cpus" nice -n 10 bash -c 'cd /root/tovenal && ./test' \
         >"$root.test.log" 2>&1; } 2>"$root.test.time"; then
    test_status=pass
  else
    test_status=fail
    tail -n 60 "$root.test.log"
  fi
  test_count=$(count)
  cpu=$(awk '{printf "%.0f", ($1 + $2) / 60}' "$root.test.time")
  say "./test: $test_status, installed $((test_count - run_count)) packages more ($test_count in all;" \
    "$(minutes "$t0" "$(date +%s)") min, $cpu CPU-minutes)"
fi

say "summary: commit $(git -C "$top" rev-parse --short "$commit"), minbase $base_count packages;" \
  "./run +$((run_count - base_count)) $run_status; ./test +$((test_count - run_count))" \
  "$test_status; $(minutes "$start_all" "$(date +%s)") min in all; logs $root.*.log"
[ "$run_status" = pass ] && [ "$test_status" != fail ]
