#!/usr/bin/env bash
# Two-way sync with a real CardDAV server: Radicale on a free loopback port,
# started here and stopped at the end.
#
#   radicale.sh PROGRAM
source "$(dirname "$0")/common.sh" "$1" sync

source "$(dirname "$0")/radicale_server.sh"
start_radicale "$work"
server_pid=$radicale_pid
port=$radicale_port
book="http://127.0.0.1:$port/alice/book/"
make_book "$book" || fail "no address book made"
cards_on_server() { ls "$work/storage/collection-root/alice/book" | grep -c '\.vcf$' || true; }

# The phone's card, on the server before the first sync.
put_card "${book}phone-olga.vcf" $'BEGIN:VCARD\r\nVERSION:3.0\r\nUID:phone-olga\r\nN:Petrova;Olga;;;\r\nFN:Olga Petrova\r\nTEL;TYPE=CELL:+7 921 000-11-22\r\nEND:VCARD\r\n' \
  || fail "no card put"

use_netrc alice secret
printf 'BEGIN:VCARD\r\nVERSION:3.0\r\nN:Ivanov;Ivan;;;\r\nTEL;TYPE=CELL:+7 912 345-67-89\r\nEND:VCARD\r\nBEGIN:VCARD\r\nVERSION:3.0\r\nN:Smith;Anna;;;\r\nTEL:+7 495 000-11-22\r\nEND:VCARD\r\n' >"$work/two.vcf"
cd "$work/desk"
"$program" --import "$work/two.vcf" >/dev/null


# The first sync: the phone's card comes in, the desk's two entries go out.
cp myZelmo.dat "$work/before-first-sync.dat"
run 0 --sync "$book"
echo "$out" | grep -q "Получено записей: 1. Отправлено записей: 2." || fail "first sync: $out"
"$program" --export - --format csv >"$work/desk.csv" 2>/dev/null
grep -q "^8-(921)-000-11-22,Да,Olga,,Petrova," "$work/desk.csv" || fail "not received: $(cat "$work/desk.csv")"
[ "$(cards_on_server)" -eq 3 ] || fail "the server holds $(cards_on_server) cards, not 3"
grep -rqs "TEL;TYPE=CELL:+7 912 345-67-89" "$work/storage/collection-root/alice/book" ||
  fail "the desk's number did not reach the server whole"

# Nothing new on either side: nothing moves, in one request; the address
# is remembered. The cards this program put are marked in the state until
# a listing names them: once it has, a sync with nothing new leaves the
# state file as it is, not written again.
requests() { grep -c "request for" "$work/server.log" || true; }
state_file() { stat -c '%i %Y %s' "$HOME"/.local/state/phonebook/sync-*.state; }
before=$(requests)
run 0 --sync
echo "$out" | grep -q "Получено записей: 0. Отправлено записей: 0." || fail "second sync: $out"
[ "$(cards_on_server)" -eq 3 ] || fail "a second sync changed the server"
[ $(($(requests) - before)) -eq 1 ] || fail "a sync with nothing new made $(($(requests) - before)) requests"
grep -q "^+"$'\t' "$HOME"/.local/state/phonebook/sync-*.state && fail "the marks of the cards put are still there"
state_before=$(state_file)
run 0 --sync
echo "$out" | grep -q "Получено записей: 0. Отправлено записей: 0." || fail "third sync: $out"
[ "$(state_file)" = "$state_before" ] || fail "a sync with nothing new wrote its state again"

# A card added on the phone since: only it is fetched, and it comes in;
# the state now knows it.
put_card "${book}phone-petr.vcf" $'BEGIN:VCARD\r\nVERSION:3.0\r\nUID:phone-petr\r\nN:Sidorov;Petr;;;\r\nFN:Petr Sidorov\r\nTEL:+7 812 222-33-44\r\nEND:VCARD\r\n' \
  || fail "no second card put"
run 0 --sync
echo "$out" | grep -q "Получено записей: 1. Отправлено записей: 0." || fail "sync after a new card: $out"
[ "$(state_file)" != "$state_before" ] || fail "the state was not written after a card came"
grep -q "phone-petr" "$HOME"/.local/state/phonebook/sync-*.state || fail "the new card is not in the state"

# A data file restored from before the sync takes every card again, and
# gives nothing away twice.
cp "$work/before-first-sync.dat" myZelmo.dat
run 0 --sync
echo "$out" | grep -q "Получено записей: 2. Отправлено записей: 0." || fail "sync after a restore: $out"
[ "$(cards_on_server)" -eq 4 ] || fail "the server holds $(cards_on_server) cards, not 4"

# Another machine's phone book syncing the same address book takes every
# card and sends nothing: the same entry is one card.
mkdir "$work/laptop" && cd "$work/laptop"
"$program" --import "$work/two.vcf" >/dev/null
run 0 --sync "$book"
echo "$out" | grep -q "Получено записей: 2. Отправлено записей: 0." || fail "laptop sync: $out"
[ "$(cards_on_server)" -eq 4 ] || fail "the laptop doubled cards"
cd "$work/desk"

# Refusals, each before anything moves.
cp myZelmo.dat "$work/before.dat"
chmod 644 "$HOME/.netrc"
run 77 --sync
echo "$out" | grep -q "0600" || fail "a netrc others may read was used: $out"
chmod 600 "$HOME/.netrc"
use_netrc alice wrong
run 77 --sync
run 64 --sync "http://example.org/book/" --user alice
echo "$out" | grep -q "https" || fail "a password would have gone out in the clear: $out"
use_netrc alice secret

# Found from the user's principal, or from the server's own address.
for address in "http://127.0.0.1:$port/alice/" "http://127.0.0.1:$port/"; do
  run 0 --sync "$address"
  echo "$out" | grep -q "Получено записей: 0. Отправлено записей: 0. Пропущено: 0" ||
    fail "sync found from $address: $out"
  rm -rf "$HOME/.local/state"  # found anew each time
done
# Of two address books, the user chooses.
make_book "http://127.0.0.1:$port/alice/work/" || fail "no second address book made"
run 64 --sync "http://127.0.0.1:$port/"
echo "$out" | grep -q "/alice/work/" && echo "$out" | grep -q "/alice/book/" ||
  fail "the address books were not listed: $out"

# A web server that is no CardDAV server.
plain_port=$(free_port)
mkdir "$work/plain"
(cd "$work/plain" && exec python3 -m http.server --bind 127.0.0.1 "$plain_port" >/dev/null 2>&1) &
plain_pid=$!
wait_for_port "$plain_port" "$plain_pid"
run 76 --sync "http://127.0.0.1:$plain_port/book/"
kill "$plain_pid"

# A hostile server that answers without end is cut off, not read until
# memory runs out.
endless_port=$(free_port)
python3 - "$endless_port" <<'PY' >/dev/null 2>&1 &
import http.server, sys
class Endless(http.server.BaseHTTPRequestHandler):
    def do_PROPFIND(self):
        self.send_response(207)
        self.send_header("Content-Type", "application/xml")
        self.end_headers()
        chunk = b"<x>" * 65536
        try:
            while True:
                self.wfile.write(chunk)
        except OSError:
            pass
    def log_message(self, *args):
        pass
http.server.HTTPServer(("127.0.0.1", int(sys.argv[1])), Endless).serve_forever()
PY
endless_pid=$!
helper_pids+=("$endless_pid")
wait_for_port "$endless_port" "$endless_pid"
rm -rf "$HOME/.local/state"
run 76 --sync "http://127.0.0.1:$endless_port/book/" --user alice
echo "$out" | grep -q "ответ сервера больше 32 МБ — оборван" || fail "an endless answer was not cut off: $out"
kill "$endless_pid"
# A sync killed at varied moments, in its listing, its write or its sends,
# is completed by the next one: every number once on the server, every
# card in the book.
mkdir "$work/many" && cd "$work/many"
python3 - >"$work/many.vcf" <<'PY'
for i in range(150):
    print("BEGIN:VCARD\r\nVERSION:3.0\r\nN:Many;N%d;;;\r\nTEL:+7 903 %03d-%02d-%02d\r\nEND:VCARD\r" % (i, i, i % 100, i % 97))
PY
"$program" --import "$work/many.vcf" >/dev/null
for delay in 0.05 0.2 0.5 1; do
  "$program" --sync "$book" >/dev/null 2>&1 </dev/null &
  sync_pid=$!
  sleep "$delay"
  kill -KILL "$sync_pid" 2>/dev/null || true
  wait "$sync_pid" 2>/dev/null || true
done
run 0 --sync "$book"
[ "$(cards_on_server)" -eq 154 ] || fail "after killed syncs the server holds $(cards_on_server) cards, not 154"
"$program" --export - --format csv 2>/dev/null | tail -n +2 | cut -d, -f1 | sort | uniq -d >"$work/doubles"
[ ! -s "$work/doubles" ] || fail "numbers twice in the book: $(cat "$work/doubles")"
[ "$("$program" --export - --format csv 2>/dev/null | tail -n +2 | wc -l)" -eq 154 ] ||
  fail "the book does not hold every card"
cat "$work/storage/collection-root/alice/book/"*.vcf | grep "^TEL" | sort | uniq -d >"$work/doubles"
[ ! -s "$work/doubles" ] || fail "numbers twice on the server: $(cat "$work/doubles")"
run 0 --sync
echo "$out" | grep -q "Получено записей: 0. Отправлено записей: 0." || fail "after the completing sync: $out"
cd "$work/desk"

kill "$server_pid" && wait "$server_pid" 2>/dev/null || true
server_pid=""
run 69 --sync "$book"
echo "$out" | grep -q "не отвечает" || fail "an unreachable server was not said: $out"
run 0 --sync --status
echo "$out" | grep -q "— не удалась: .*не отвечает" || fail "the failed sync's status: $out"
cmp -s myZelmo.dat "$work/before.dat" || fail "a refused sync changed the data file"
echo "sync with Radicale: both ways, once, and every refusal"
