#!/usr/bin/env bash
# Hostile and broken servers, from a small server of the test's own: a
# list that is no XML, an entity bomb, a card that is no vCard beside a
# good one. Each is an error or a skipped card, never a crash, a hang or a
# changed byte beyond what the good card brings.
#
#   hostile.sh PROGRAM
source "$(dirname "$0")/common.sh" "$1" hostile

port=$(free_port)
python3 - "$port" <<'PY' >"$work/server.log" 2>&1 &
import http.server, sys, time

MULTI = '<?xml version="1.0"?><D:multistatus xmlns:D="DAV:" xmlns:C="urn:ietf:params:xml:ns:carddav">%s</D:multistatus>'
BOOK = ('<D:response><D:href>/book/</D:href><D:propstat><D:prop><D:resourcetype><D:collection/>'
        '<C:addressbook/></D:resourcetype></D:prop><D:status>HTTP/1.1 200 OK</D:status></D:propstat></D:response>')
def member(name):
    return ('<D:response><D:href>/book/%s</D:href><D:propstat><D:prop><D:getetag>"1"</D:getetag></D:prop>'
            '<D:status>HTTP/1.1 200 OK</D:status></D:propstat></D:response>' % name)
def card(name, data):
    return ('<D:response><D:href>/book/%s</D:href><D:propstat><D:prop><D:getetag>"1"</D:getetag>'
            '<C:address-data>%s</C:address-data></D:prop><D:status>HTTP/1.1 200 OK</D:status></D:propstat>'
            '</D:response>' % (name, data))
GOOD = "BEGIN:VCARD\r\nVERSION:3.0\r\nN:Petrova;Olga;;;\r\nFN:Olga Petrova\r\nTEL:+7 921 000-11-22\r\nEND:VCARD\r\n"
# A card with a thousand numbers, and one over the reader's 16 MB.
MANY = ("BEGIN:VCARD\r\nVERSION:3.0\r\nN:Many;Numbers;;;\r\n" +
        "".join("TEL:+7 903 %03d-%02d-%02d\r\n" % (i // 100, i % 100, i % 97) for i in range(1000)) +
        "END:VCARD\r\n")
HUGE = "BEGIN:VCARD\r\nVERSION:3.0\r\nN:Huge;Card;;;\r\nTEL:+7 905 000-00-01\r\nNOTE:" + "x" * (17 << 20) + "\r\nEND:VCARD\r\n"
# Address data that reads as a contacts table, not as a card.
TABLE = "First Name,Mobile Phone\r\nEvil,+7 999 111-22-33\r\n"
# Hrefs and names that would act on a terminal or a box, and a percent
# sign where a message fills its places; writes refused, as a server that
# lets this user only read does.
EVIL = ["\u009b2J.vcf", "\u009d0;OWNED\u009c.vcf", "\u202egpj.vcf", "urn%3Auuid%3A42.vcf", "%2B79.vcf"]
MARKUP = ("BEGIN:VCARD\r\nVERSION:3.0\r\nN:;<a href=\"http://127.0.0.2/\">\u0412\u043e\u0439\u0434\u0438"
          "\u0442\u0435</a>\u009b2J;;;\r\nEND:VCARD\r\n")
BOMB = ('<?xml version="1.0"?><!DOCTYPE d [<!ENTITY a "aaaaaaaaaa">' +
        "".join('<!ENTITY %s "%s">' % (chr(98 + i), ("&%s;" % chr(97 + i)) * 10) for i in range(9)) +
        ']><D:multistatus xmlns:D="DAV:"><D:response><D:href>&j;</D:href></D:response></D:multistatus>')

class Hostile(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    def endless(self, chunked):
        self.send_response(207)
        self.send_header("Content-Type", "application/xml")
        if chunked:
            self.send_header("Transfer-Encoding", "chunked")
        else:
            self.send_header("Content-Length", str(1 << 40))
        self.end_headers()
        start = b'<?xml version="1.0"?><D:multistatus xmlns:D="DAV:">'
        chunk = b"<x>" * 65536
        try:
            if chunked:
                self.wfile.write(b"%x\r\n%s\r\n" % (len(start), start))
                while True:
                    self.wfile.write(b"%x\r\n%s\r\n" % (len(chunk), chunk))
            else:
                self.wfile.write(start)
                while True:
                    self.wfile.write(chunk)
        except OSError:
            pass
    def answer(self, status, body):
        data = body.encode()
        self.send_response(status)
        self.send_header("Content-Type", "application/xml; charset=utf-8")
        self.send_header("Content-Length", str(len(data)))
        self.end_headers()
        self.wfile.write(data)
    def do_PROPFIND(self):
        self.rfile.read(int(self.headers.get("Content-Length", 0)))
        if self.path.startswith("/endless-"):
            return self.endless(self.path.startswith("/endless-chunked/"))
        if self.path.startswith("/trickle/"):
            # A body that comes a byte a second: never silent, never done.
            self.send_response(207)
            self.send_header("Content-Type", "application/xml")
            self.send_header("Content-Length", "100000")
            self.end_headers()
            try:
                while True:
                    self.wfile.write(b" ")
                    self.wfile.flush()
                    time.sleep(1)
            except OSError:
                return
        if self.path.startswith("/broken/"):
            return self.answer(207, "<D:multistatus xmlns:D='DAV:'><D:response><D:href>/broken/</D:hr")
        if self.path.startswith("/bomb/"):
            return self.answer(207, BOMB)
        for book in ("/evil/", "/refusing/", "/reset/"):
            if self.path.startswith(book):
                return self.answer(207, MULTI % BOOK.replace("/book/", book))
        self.answer(207, MULTI % BOOK)
    def do_REPORT(self):
        asked = self.rfile.read(int(self.headers.get("Content-Length", 0))).decode()
        if self.path.startswith("/flood/"):
            if "sync-collection" in asked:
                return self.answer(207, MULTI % ("".join(member("f%d.vcf" % k) for k in range(1001)) +
                                                 "<D:sync-token>http://t/1</D:sync-token>"))
            cards = ""
            for k in range(1001):
                if ("/book/f%d.vcf<" % k) not in asked:
                    continue
                tels = "".join("TEL:+7 9%02d %03d-%02d-00\r\n" % (n // 100000, n // 100 % 1000, n % 100)
                               for n in range(k * 100, k * 100 + 100))
                cards += card("f%d.vcf" % k, "BEGIN:VCARD\r\nVERSION:3.0\r\nN:Flood;F%d;;;\r\n%sEND:VCARD\r\n" % (k, tels))
            return self.answer(207, MULTI % cards)
        if self.path.startswith("/refusing/") and "sync-collection" in asked:
            return self.answer(207, MULTI % "<D:sync-token>http://t/1</D:sync-token>")
        if self.path.startswith("/reset/"):
            if "sync-collection" in asked:
                return self.answer(207, MULTI % (member("a.vcf").replace("/book/", "/reset/") +
                                                 "<D:sync-token>http://t/1</D:sync-token>"))
            # The multiget's answer broken off half-way: the connection is lost.
            self.send_response(207)
            self.send_header("Content-Type", "application/xml")
            self.send_header("Content-Length", "100000")
            self.end_headers()
            self.wfile.write(b'<?xml version="1.0"?><D:multistatus xmlns:D="DAV:">' + b" " * 1000)
            self.wfile.flush()
            self.connection.shutdown(2)
            self.close_connection = True
            return
        if self.path.startswith("/evil/"):
            if "sync-collection" in asked:
                return self.answer(207, MULTI % ("".join(member(h).replace("/book/", "/evil/") for h in EVIL) +
                                                 member("markup.vcf").replace("/book/", "/evil/") +
                                                 "<D:sync-token>http://t/1</D:sync-token>"))
            return self.answer(207, MULTI % ("".join(card(h, "junk").replace("/book/", "/evil/") for h in EVIL) +
                                             card("markup.vcf", MARKUP.replace("&", "&amp;").replace("<", "&lt;"))
                                             .replace("/book/", "/evil/")))
        if self.path.startswith("/large/"):
            if "sync-collection" in asked:
                return self.answer(207, MULTI % (member("many.vcf") + member("huge.vcf") +
                                                 "<D:sync-token>http://t/1</D:sync-token>"))
            cards = (card("many.vcf", MANY) if "many.vcf" in asked else "") + \
                    (card("huge.vcf", HUGE) if "huge.vcf" in asked else "")
            return self.answer(207, MULTI % cards)
        if "sync-collection" in asked:
            return self.answer(207, MULTI % (member("junk.vcf") + member("table.vcf") + member("olga.vcf") +
                                             "<D:sync-token>http://t/1</D:sync-token>"))
        self.answer(207, MULTI % (card("junk.vcf", "this is no card &lt;at all&gt;") +
                                  card("table.vcf", TABLE) + card("olga.vcf", GOOD)))
    def do_GET(self):
        self.answer(404, "")
    def do_PUT(self):
        self.rfile.read(int(self.headers.get("Content-Length", 0)))
        refused = 403 if self.path.startswith("/evil/") else 412
        self.send_response(refused if self.path.startswith(("/evil/", "/refusing/")) else 201)
        self.send_header("Content-Length", "0")
        self.end_headers()
    def log_message(self, *args):
        pass

http.server.ThreadingHTTPServer(("127.0.0.1", int(sys.argv[1])), Hostile).serve_forever()
PY
server_pid=$!
wait_for_port "$port" "$server_pid"

use_netrc alice secret
desk_with_one_entry

for broken in broken bomb; do
  run 76 --sync "http://127.0.0.1:$port/$broken/"
  echo "$out" | grep -q "не список WebDAV" || fail "$broken: not said: $out"
  cmp -s myZelmo.dat "$work/before.dat" || fail "$broken: the data file changed"
done

# The cards that are no vCards are told and left out, also one that reads
# as a contacts table; the good one comes in.
run 0 --sync "http://127.0.0.1:$port/book/"
for junk in junk table; do
  echo "$out" | grep -q "$junk.vcf: не карточка vCard" || fail "$junk.vcf was not told: $out"
done
"$program" --export - --format csv 2>/dev/null | grep -q "Evil" && fail "a table was read as a card"
echo "$out" | grep -q "Получено записей: 1. Отправлено записей: 1." || fail "the good card: $out"
"$program" --export - --format csv 2>/dev/null | grep -q "^8-(921)-000-11-22,.*,Olga,,Petrova," ||
  fail "the good card did not come in"
# An answer without end is cut off at 32 MB, by the memory spent on it:
# framed by chunks or by a length, within a limit of address space and
# far below it, time and again.
# The program alone takes some 25 MB; the answer 32 MB and its last growth.
limit=(prlimit --as=2000000000)
most=120000
if ldd "$program" | grep -q libasan; then
  limit=()  # the sanitizer's shadow needs more address space
  most=400000
fi
for framing in chunked length; do
  for attempt in 1 2 3 4 5 6 7 8; do
    status=0
    out=$("${limit[@]}" /usr/bin/time -f "peak %M" "$program" --sync \
      "http://127.0.0.1:$port/endless-$framing/" --user alice 2>&1 </dev/null) || status=$?
    [ "$status" -eq 76 ] || fail "endless $framing answer: status $status: $out"
    echo "$out" | grep -q "ответ сервера больше 32 МБ — оборван" || fail "not cut off: $out"
    peak=$(echo "$out" | sed -n 's/^peak //p')
    [ "$peak" -lt "$most" ] || fail "endless $framing answer: a peak of $peak KB"
  done
done

# A body trickled a byte a second is given up on as the manual says: once it
# has averaged under 1 KB/s after 30 s, within a few seconds of that.
started=$(date +%s)
run 69 --sync "http://127.0.0.1:$port/trickle/" --user alice
taken=$(($(date +%s) - started))
echo "$out" | grep -q "слишком медленно" || fail "a trickled body: $out"
[ "$taken" -ge 30 ] && [ "$taken" -le 35 ] || fail "a trickled body was given up on after $taken s"

# Hrefs and names from the server are shown as text: no control, C1 or
# bidi character reaches the terminal, raw, in the sync's words or in
# --sync --status; a "%" is never read as a place. The failure told is
# the refused write, not the first card skipped on the way.
# Fails where OUTPUT holds a character that acts on a terminal.
no_raw_controls() {
  python3 -c '
import re, sys
text = sys.stdin.buffer.read().decode("utf-8", "replace")
bad = [c for c in text if (ord(c) < 0x20 and c != "\n") or 0x7f <= ord(c) <= 0x9f or
       0x202a <= ord(c) <= 0x202e or 0x2066 <= ord(c) <= 0x2069]
sys.exit("raw: %r" % bad if bad else 0)'
}
mkdir "$work/evil" && cd "$work/evil"
"$program" --import "$work/one.vcf" >/dev/null
run 73 --sync "http://127.0.0.1:$port/evil/"
printf '%s' "$out" | no_raw_controls || fail "a control reached the terminal: $out"
for shown in '\u009B2J.vcf' '\u009D0;OWNED\u009C.vcf' '\u202Egpj.vcf' 'urn%3Auuid%3A42.vcf, строка 1' \
  '/evil/%2B79.vcf, строка 1' '«<a href="http://127.0.0.2/">Войдите</a>'; do
  echo "$out" | grep -qF "$shown" || fail "not shown as it is: $shown in $out"
done
first=$(echo "$out" | head -1)
echo "$first" | grep -q "HTTP 403" || fail "the failure is not what is told first: $first"
run 0 --sync --status
printf '%s' "$out" | no_raw_controls || fail "a control reached the terminal: $out"
echo "$out" | grep -q "не удалась: .*HTTP 403.* Других замечаний: [0-9]*\." ||
  fail "--sync --status does not tell the refused write: $out"
cd "$work/desk"

# Every new card refused with 412, where no card is: one other name is
# tried, then the sync fails as a refused write, never as a success.
mkdir "$work/refusing" && cd "$work/refusing"
"$program" --import "$work/one.vcf" >/dev/null
run 73 --sync "http://127.0.0.1:$port/refusing/"
echo "$out" | head -1 | grep -q "снова не принял новую карточку (HTTP 412)" ||
  fail "a card refused twice: $out"
# A connection lost half-way through an answer: the server is out of reach
# (try again later), not a server that speaks no WebDAV.
mkdir "$work/reset" && cd "$work/reset"
run 69 --sync "http://127.0.0.1:$port/reset/"
echo "$out" | grep -q "не отвечает" || fail "a lost connection: $out"
cd "$work/desk"

# A card with a thousand numbers brings a hundred, and says so; a card
# over the reader's limit is told as an import tells it; the rest of the
# sync goes on.
mkdir "$work/large" && cd "$work/large"
run 0 --sync "http://127.0.0.1:$port/large/"
echo "$out" | grep -q "many.vcf: в карточке 1000 номеров; взяты первые 100" || fail "1000 numbers: $out"
echo "$out" | grep -q "huge.vcf, строка 1: карточка больше 16 МБ; пропущено." || fail "a 17 MB card: $out"
echo "$out" | grep -q "Получено записей: 100." || fail "the hundred numbers: $out"
run 0 --sync
echo "$out" | grep -q "карточк" && fail "the same cards were told again: $out"
# A thousand cards of a hundred numbers each: one sync adds 100 000 and
# says how many it left out, and how to take them.
mkdir "$work/flood" && cd "$work/flood"
run 0 --sync "http://127.0.0.1:$port/flood/"
echo "$out" | grep -q "дали 100100 новых записей — больше, чем берёт одна синхронизация (100000); остальные 100 не добавлены" ||
  fail "a flood of entries: $(echo "$out" | tail -3)"
echo "$out" | grep -q "Получено записей: 100000." || fail "a flood of entries: $(echo "$out" | tail -1)"
echo "hostile servers: broken lists and an entity bomb refused, a card that is no vCard told"
echo "hostile servers: a card of a thousand numbers and one over 16 MB cost only themselves;"
echo "a flood of entries stops at 100 000 a sync"
