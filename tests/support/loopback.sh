# Loopback addresses of this script's own, as tests/support/loopback.h makes them for a test
# program: 127.A.B.HOST with A.B from the shell's process id, so that two test runs at once on one
# machine never bind the same address. Usage: . loopback.sh; address=$(loopback 74)
loopback() {
  local id=$(($$ % (127 * 256)))
  echo "127.$((1 + id / 256)).$((id % 256)).$1"
}
