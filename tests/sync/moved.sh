#!/usr/bin/env bash
# An address book that moved, with a real Radicale and a real sabre/dav
# (which lists without sync tokens) behind a front of the test's own that
# answers its old address with a redirect: a permanent
# one (301, 308) makes the new address the remembered one, said once, and
# the next sync asks it directly; a temporary one (307) is followed for
# that sync only. Either way the sync works and nothing is sent twice.
#
#   moved.sh PROGRAM
source "$(dirname "$0")/common.sh" "$1" moved

source "$(dirname "$0")/radicale_server.sh"
start_radicale "$work"
server_pid=$radicale_pid
book="http://127.0.0.1:$radicale_port/alice/book/"
make_book "$book" || fail "no address book made"
use_netrc alice secret

# The front: /old-301/, /old-308/ and /old-307/ redirect to the book at
# BOOK_PATH with that status; everything else is passed on to the server
# at BACK_PORT as it is. Each request is logged by its method and path.
#   start_front BACK_PORT BOOK_PATH   sets front and front_log
start_front() {
  local port
  port=$(free_port)
  front_log="$work/front-$1.log"
  python3 - "$port" "$1" "$2" >"$front_log" 2>&1 <<'PY' &
import http.client, http.server, sys
front, back, book = int(sys.argv[1]), int(sys.argv[2]), sys.argv[3]
class Front(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    def relay(self):
        body = self.rfile.read(int(self.headers.get("Content-Length", 0)))
        print(self.command, self.path, flush=True)
        for old, status in (("/old-301/", 301), ("/old-308/", 308), ("/old-307/", 307)):
            if self.path.startswith(old):
                self.send_response(status)
                self.send_header("Location", book + self.path[len(old):])
                self.send_header("Content-Length", "0")
                self.end_headers()
                return
        connection = http.client.HTTPConnection("127.0.0.1", back)
        headers = {k: v for k, v in self.headers.items() if k.lower() != "host"}
        headers["Host"] = "127.0.0.1:%d" % front
        connection.request(self.command, self.path, body, headers)
        answer = connection.getresponse()
        data = answer.read()
        self.send_response(answer.status)
        for name, value in answer.getheaders():
            if name.lower() not in ("content-length", "transfer-encoding", "connection"):
                self.send_header(name, value)
        self.send_header("Content-Length", str(len(data)))
        self.end_headers()
        self.wfile.write(data)
    do_GET = do_PUT = do_DELETE = do_PROPFIND = do_REPORT = do_OPTIONS = relay
    def log_message(self, *args):
        pass
http.server.ThreadingHTTPServer(("127.0.0.1", front), Front).serve_forever()
PY
  helper_pids+=($!)
  wait_for_port "$port" "${helper_pids[-1]}"
  front="http://127.0.0.1:$port"
}
remembered() { grep "^url=" "$XDG_CONFIG_HOME/phonebook/sync.ini" | cut -d= -f2-; }

source "$(dirname "$0")/sabre_server.sh"
start_sabre "$work"
helper_pids+=("$sabre_pid")

desk_with_one_entry
step=0
for server in radicale sabre; do
  if [ "$server" = radicale ]; then
    start_front "$radicale_port" /alice/book/
  else
    start_front "$sabre_port" /remote.php/dav/addressbooks/alice/contacts/
  fi
  for status in 301 308; do
    step=$((step + 1))
    rm -rf "$XDG_CONFIG_HOME/phonebook" "$HOME/.local/state/phonebook"
    printf 'BEGIN:VCARD\r\nVERSION:3.0\r\nN:Moved;M%s;;;\r\nTEL:+7 916 55%s-00-00\r\nEND:VCARD\r\n' \
      "$step" "$step" >"$work/new.vcf"
    run 0 --import "$work/new.vcf"
    run 0 --sync "$front/old-$status/"
    echo "$out" | grep -q "Адресная книга переехала: $front/" ||
      fail "$server, $status: the move was not said: $out"
    case "$(remembered)" in
      "$front/old-"*) fail "$server, $status: the old address is remembered" ;;
      "$front/"*) ;;
      *) fail "$server, $status: remembered $(remembered)" ;;
    esac
    : >"$front_log"
    run 0 --sync
    echo "$out" | grep -q "переехала" && fail "$server, $status: the move was said again: $out"
    echo "$out" | grep -q "Отправлено записей: 0" ||
      fail "$server, $status: the second sync sent again: $out"
    grep -q "/old-" "$front_log" && fail "$server, $status: the old address was asked again"
  done
  # A temporary redirect: followed, the address asked kept as it is.
  rm -rf "$XDG_CONFIG_HOME/phonebook" "$HOME/.local/state/phonebook"
  run 0 --sync "$front/old-307/"
  echo "$out" | grep -q "переехала" && fail "$server, 307: said as a move: $out"
  [ "$(remembered)" = "$front/old-307/" ] || fail "$server, 307: remembered $(remembered)"
done
echo "moved address books: followed for good after 301 and 308, for the sync only after 307"
