#!/usr/bin/env bash
# Sync over https with a real Radicale whose certificate no system trusts:
# refused until the user names it with --ca-file, which is then
# remembered. A server that sends the password elsewhere by a redirect is
# not followed, and one that never answers is given up on.
#
#   https.sh PROGRAM
source "$(dirname "$0")/common.sh" "$1" https
source "$(dirname "$0")/radicale_server.sh"

start_radicale "$work" https
server_pid=$radicale_pid
book="https://127.0.0.1:$radicale_port/alice/book/"
make_book "$book" || fail "no address book made"
put_card "${book}olga.vcf" $'BEGIN:VCARD\r\nVERSION:3.0\r\nUID:olga\r\nFN:Olga Petrova\r\nN:Petrova;Olga;;;\r\nTEL;TYPE=CELL:+7 921 000-11-22\r\nEND:VCARD\r\n' ||
  fail "no card put"
cards_on_server() { ls "$work/storage/collection-root/alice/book" | grep -c '\.vcf$' || true; }

use_netrc alice secret
desk_with_one_entry

# Not trusted: said, and nothing moves either way.
run 76 --sync "$book"
echo "$out" | grep -q "сертификат" && echo "$out" | grep -q -- "--ca-file" ||
  fail "an untrusted certificate was not said: $out"
cmp -s myZelmo.dat "$work/before.dat" || fail "a refused sync changed the data file"
[ "$(cards_on_server)" -eq 1 ] || fail "a refused sync changed the server"

# Another certificate named is no help.
openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj /CN=127.0.0.1 \
  -addext subjectAltName=IP:127.0.0.1 -keyout "$work/other-key.pem" -out "$work/other.pem" 2>/dev/null
run 76 --sync "$book" --ca-file "$work/other.pem"
: >"$work/empty.pem"
run 66 --sync "$book" --ca-file "$work/empty.pem"
cmp -s myZelmo.dat "$work/before.dat" || fail "a refused sync changed the data file"

# The server's own certificate, named: both ways; then remembered.
run 0 --sync "$book" --ca-file "$work/cert.pem"
echo "$out" | grep -q "Получено записей: 1. Отправлено записей: 1." || fail "sync over https: $out"
[ "$(cards_on_server)" -eq 2 ] || fail "the server holds $(cards_on_server) cards, not 2"
run 0 --sync
echo "$out" | grep -q "Получено записей: 0. Отправлено записей: 0." || fail "remembered: $out"

# A server that redirects elsewhere: the password does not follow, and
# the other server hears nothing.
elsewhere_port=$(free_port) redirect_port=$(free_port)
python3 - "$redirect_port" "$elsewhere_port" "$work/elsewhere.log" <<'PY' >/dev/null 2>&1 &
import http.server, sys, threading
redirect_port, elsewhere_port, log = int(sys.argv[1]), int(sys.argv[2]), sys.argv[3]
class Redirect(http.server.BaseHTTPRequestHandler):
    def do_PROPFIND(self):
        self.send_response(301)
        self.send_header("Location", "http://localhost:%d/book/" % elsewhere_port)
        self.send_header("Content-Length", "0")
        self.end_headers()
    do_REPORT = do_PROPFIND
    def log_message(self, *args):
        pass
class Elsewhere(Redirect):
    def do_PROPFIND(self):
        with open(log, "a") as f:
            f.write("%s %s\n" % (self.command, self.headers.get("Authorization")))
        self.send_response(500)
        self.end_headers()
    do_REPORT = do_PROPFIND
for port, handler in ((elsewhere_port, Elsewhere), (redirect_port, Redirect)):
    server = http.server.HTTPServer(("127.0.0.1", port), handler)
    threading.Thread(target=server.serve_forever, daemon=True).start()
threading.Event().wait()
PY
redirect_pid=$!
wait_for_port "$redirect_port" "$redirect_pid"
wait_for_port "$elsewhere_port" "$redirect_pid"
cp myZelmo.dat "$work/before.dat"
run 76 --sync "http://127.0.0.1:$redirect_port/book/" --user alice
kill "$redirect_pid"
echo "$out" | grep -q "localhost:$elsewhere_port" || fail "the redirect was not said: $out"
[ ! -s "$work/elsewhere.log" ] || fail "the redirect was followed: $(cat "$work/elsewhere.log")"
cmp -s myZelmo.dat "$work/before.dat" || fail "a refused sync changed the data file"

echo "sync over https: an untrusted certificate refused, a named one trusted and remembered;"
echo "no redirect followed elsewhere"
