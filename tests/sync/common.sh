# What both sync tests share: sourced with the program as $1 and a name for
# the work folder. Sets `program`, `work` (removed at the end, with the
# server in `server_pid` stopped), and gives `fail`, `free_port` and `run`.
set -euo pipefail

program=$(realpath "$1")
work=$(mktemp -d "/tmp/phonebook-$2.XXXXXX")
server_pid=""
cleanup() {
  [ -n "$server_pid" ] && kill "$server_pid" 2>/dev/null || true
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
fail() { echo "FAILED: $*" >&2; exit 1; }

# A loopback port nothing listens on.
free_port() {
  python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'
}

# Runs the program with the arguments, expecting the status first given;
# its output is in $out.
run() {
  local expected=$1 status=0
  shift
  out=$("$program" "$@" 2>&1 </dev/null) || status=$?
  [ "$status" -eq "$expected" ] || fail "phonebook $*: status $status, not $expected: $out"
}
