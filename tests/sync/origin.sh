#!/usr/bin/env bash
# Where the password goes and what each answer means, from a small server
# of the test's own on two loopback ports (and over TLS on a third), which
# logs every request with the Authorization header it saw: an address
# that names another server or plain http is refused with nothing sent
# there and nothing remembered; a URL with a password in it is refused
# before any request; a refused write, a full server and a card already at
# an address are each told as what they are.
#
#   origin.sh PROGRAM
here=$(cd "$(dirname "$0")" && pwd)
source "$here/common.sh" "$1" origin

port=$(free_port) other=$(free_port) tls=$(free_port)
openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj /CN=127.0.0.1 \
  -addext subjectAltName=IP:127.0.0.1 -keyout "$work/key.pem" -out "$work/cert.pem" 2>/dev/null ||
  fail "no certificate made"
python3 - "$port" "$other" "$tls" "$work" <<'PY' >"$work/server.err" 2>&1 &
import http.server, ssl, sys, threading
port, other, tls, work = int(sys.argv[1]), int(sys.argv[2]), int(sys.argv[3]), sys.argv[4]
MULTI = ('<?xml version="1.0"?><D:multistatus xmlns:D="DAV:" '
         'xmlns:C="urn:ietf:params:xml:ns:carddav">%s</D:multistatus>')
def response(href, props):
    return ('<D:response><D:href>%s</D:href><D:propstat><D:prop>%s</D:prop>'
            '<D:status>HTTP/1.1 200 OK</D:status></D:propstat></D:response>' % (href, props))
BOOK = '<D:resourcetype><D:collection/><C:addressbook/></D:resourcetype>'
OTHER_CARD = "BEGIN:VCARD\r\nVERSION:3.0\r\nN:Other;Someone;;;\r\nTEL:+7 999 000-00-00\r\nEND:VCARD\r\n"
OWN_CARD = "BEGIN:VCARD\r\nVERSION:3.0\r\nN:Ivanov;Ivan;;;\r\nTEL;TYPE=CELL:+7 912 345-67-89\r\nEND:VCARD\r\n"
lock = threading.Lock()

def handler(name, scheme, here):
    class Handler(http.server.BaseHTTPRequestHandler):
        def log(self):
            with lock, open(work + "/requests.log", "a") as out:
                out.write("%s %s %s %s\n" % (name, self.command, self.path,
                                             self.headers.get("Authorization", "-")))
        def answer(self, status, body="", headers=()):
            data = body.encode()
            self.send_response(status)
            for key, value in headers:
                self.send_header(key, value)
            self.send_header("Content-Type", "application/xml; charset=utf-8")
            self.send_header("Content-Length", str(len(data)))
            self.end_headers()
            self.wfile.write(data)
        def body(self):
            return self.rfile.read(int(self.headers.get("Content-Length", 0))).decode()
        def do_PROPFIND(self):
            self.log(); self.body()
            top = self.path.strip("/").split("/")[0]
            if top == "principal-elsewhere":
                return self.answer(207, MULTI % response(self.path,
                    "<D:current-user-principal><D:href>http://127.0.0.1:%d/p/</D:href>"
                    "</D:current-user-principal>" % other))
            if top == "home-elsewhere":
                return self.answer(207, MULTI % response(self.path,
                    "<C:addressbook-home-set><D:href>http://127.0.0.2:%d/h/</D:href>"
                    "</C:addressbook-home-set>" % port))
            if top == "plain-under-tls":
                return self.answer(207, MULTI % response(self.path,
                    "<C:addressbook-home-set><D:href>http://127.0.0.1:%d/h/</D:href>"
                    "</C:addressbook-home-set>" % tls))
            if top == "book-elsewhere" and self.headers.get("Depth") == "0":
                return self.answer(207, MULTI % response(self.path,
                    "<C:addressbook-home-set><D:href>/book-elsewhere/home/</D:href>"
                    "</C:addressbook-home-set>"))
            if top == "book-elsewhere":
                return self.answer(207, MULTI % response("http://127.0.0.1:%d/book/" % other, BOOK))
            if top == "redirect":
                return self.answer(301, "", [("Location", "http://127.0.0.1:%d/book/" % other)])
            self.answer(207, MULTI % response(self.path, BOOK))
        def do_REPORT(self):
            self.log(); self.body()
            self.answer(207, MULTI % "")  # no sync token: a whole listing each time
        def do_PUT(self):
            self.log(); self.body()
            top = self.path.strip("/").split("/")[0]
            first = "-1.vcf" not in self.path
            if top == "readonly":
                return self.answer(403)
            if top == "full":
                return self.answer(507)
            if top in ("taken", "same") and first:
                return self.answer(412)
            self.answer(201, "", [("ETag", '"new"')])
        def do_GET(self):
            self.log()
            top = self.path.strip("/").split("/")[0]
            card = OTHER_CARD if top == "taken" else OWN_CARD
            data = card.encode()
            self.send_response(200)
            self.send_header("ETag", '"there"')
            self.send_header("Content-Type", "text/vcard")
            self.send_header("Content-Length", str(len(data)))
            self.end_headers()
            self.wfile.write(data)
        def log_message(self, *args):
            pass
    return Handler

servers = [http.server.ThreadingHTTPServer(("127.0.0.1", port), handler("main", "http", port)),
           http.server.ThreadingHTTPServer(("127.0.0.1", other), handler("other", "http", other))]
secure = http.server.ThreadingHTTPServer(("127.0.0.1", tls), handler("tls", "https", tls))
context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
context.load_cert_chain(work + "/cert.pem", work + "/key.pem")
secure.socket = context.wrap_socket(secure.socket, server_side=True)
servers.append(secure)
for server in servers[1:]:
    threading.Thread(target=server.serve_forever, daemon=True).start()
servers[0].serve_forever()
PY
server_pid=$!
for p in "$port" "$other"; do wait_for_port "$p" "$server_pid"; done
: >"$work/requests.log"

use_netrc alice secret
desk_with_one_entry
ini="$XDG_CONFIG_HOME/phonebook/sync.ini"
# Basic alice:secret
readonly credentials="Basic YWxpY2U6c2VjcmV0"

nothing_sent_elsewhere() {
  grep -q "^other " "$work/requests.log" && fail "$1: the other server was asked: $(cat "$work/requests.log")"
  grep "$credentials" "$work/requests.log" | grep -qv "^main \|^tls " && fail "$1: the password went elsewhere"
  cmp -s myZelmo.dat "$work/before.dat" || fail "$1: the data file changed"
  [ ! -e "$ini" ] || ! grep -q "url=" "$ini" || fail "$1: an address was remembered: $(cat "$ini")"
}

for case in "principal-elsewhere|на другом сервере (http://127.0.0.1:$other/p/)" \
            "home-elsewhere|на другом сервере (http://127.0.0.2:$port/h/)" \
            "book-elsewhere|на другом сервере (http://127.0.0.1:$other/book/)" \
            "redirect|сервер отсылает к http://127.0.0.1:$other/book/"; do
  path=${case%%|*} said=${case#*|}
  run 76 --sync "http://127.0.0.1:$port/$path/"
  echo "$out" | grep -qF "$said" || fail "$path: not said: $out"
  nothing_sent_elsewhere "$path"
done

# An https server naming a plain http address: refused, as a proxy's
# misconfiguration.
run 76 --sync "https://127.0.0.1:$tls/plain-under-tls/" --ca-file "$work/cert.pem"
echo "$out" | grep -qF "сервер назвал адрес без https (http://127.0.0.1:$tls/h/) — пароль не отправлен; проверьте настройку прокси сервера" ||
  fail "http under https: $out"
nothing_sent_elsewhere plain-under-tls
rm -f "$ini"

# A password in the address: refused before any request, and kept nowhere.
: >"$work/requests.log"
run 64 --sync "http://bob:hunter2@127.0.0.1:$port/book/"
echo "$out" | grep -q -- "--user" || fail "a password in the URL: $out"
[ ! -s "$work/requests.log" ] || fail "a URL with a password was asked: $(cat "$work/requests.log")"
! grep -rqs hunter2 "$HOME" || fail "the password was written to a file"

# A refused write and a full server are what they are, not a refused login.
run 73 --sync "http://127.0.0.1:$port/readonly/"
echo "$out" | grep -q "сервер не разрешает записывать в эту адресную книгу" || fail "403: $out"
echo "$out" | grep -q "не принял имя пользователя" && fail "403 told as a refused login: $out"
run 73 --sync "http://127.0.0.1:$port/full/"
echo "$out" | grep -q "на сервере нет места" || fail "507: $out"

# A card already at the entry's address: read back. Another card there:
# said, and the entry goes to another address.
rm -f "$ini"
run 0 --sync "http://127.0.0.1:$port/taken/"
echo "$out" | grep -q "там уже другая карточка" || fail "412 with another card: $out"
echo "$out" | grep -q "Отправлено записей: 1." || fail "412 with another card, then sent: $out"
grep -q "^main PUT /taken/.*-1.vcf" "$work/requests.log" || fail "not sent to another address"
# The entry's own card: held, not sent, and not put again at the next sync.
rm -rf "$ini" "$HOME/.local/state/phonebook"
run 0 --sync "http://127.0.0.1:$port/same/"
echo "$out" | grep -q "Отправлено записей: 0." || fail "412 with the entry's card: $out"
puts=$(grep -c "^main PUT /same/" "$work/requests.log")
run 0 --sync
[ "$(grep -c "^main PUT /same/" "$work/requests.log")" -eq "$puts" ] || fail "the same card was put again"

# What the sync keeps of the server: the user's alone.
[ "$(stat -c %a "$ini")" = 600 ] || fail "sync.ini is $(stat -c %a "$ini")"
[ "$(stat -c %a "$(dirname "$ini")")" = 700 ] || fail "its folder is $(stat -c %a "$(dirname "$ini")")"
for state in "$HOME"/.local/state/phonebook/sync-*.state; do
  [ "$(stat -c %a "$state")" = 600 ] || fail "the state is $(stat -c %a "$state")"
done
[ "$(stat -c %a "$HOME/.local/state/phonebook")" = 700 ] || fail "the state folder is open"
echo "origin: the password only where the user sent it; 403, 507 and 412 told as they are"

# A signal at the password prompt: the terminal echoes again.
rm -f "$HOME/.netrc"
for signal in SIGINT SIGTERM SIGHUP; do
  env -u DBUS_SESSION_BUS_ADDRESS python3 "$here/signal_at_prompt.py" "Пароль bob на 127.0.0.1: " "$signal" -- \
    "$program" --sync "http://127.0.0.1:$port/book/" --user bob ||
    fail "$signal at the password prompt left the terminal without echo (status $?)"
done
echo "origin: a signal at the password prompt gives the terminal its echo back"
