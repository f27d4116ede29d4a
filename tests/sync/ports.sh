# Loopback ports for the servers a test starts: sourced, it gives
#   free_port            prints a loopback port nothing listens on
#   wait_for_port PORT [PID]
#                        waits until something takes connections on the
#                        loopback PORT, for at most 20 s; fails with
#                        "nothing listens on port PORT" when nothing does,
#                        at once where the server PID has ended
# The caller gives `fail`.

free_port() {
  python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'
}

wait_for_port() {
  local port=$1 pid=${2:-}
  for _ in $(seq 200); do
    (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null && return 0
    if [ -n "$pid" ] && ! kill -0 "$pid" 2>/dev/null; then
      fail "nothing listens on port $port: its server ended"
    fi
    sleep 0.1
  done
  fail "nothing listens on port $port"
}
