#!/usr/bin/env bash
# Two-way sync with a second real CardDAV server: xandikos, on a free
# loopback port, started here and stopped at the end. It keeps no users
# (a proxy in front would); the login is sent and ignored.
#
#   xandikos.sh PROGRAM
source "$(dirname "$0")/common.sh" "$1" xandikos

port=$(free_port)
xandikos --defaults -d "$work/dav" -l 127.0.0.1 -p "$port" >"$work/server.log" 2>&1 &
server_pid=$!
wait_for_port "$port" "$server_pid"
book="http://127.0.0.1:$port/user/contacts/addressbook/"
curl -sf -X PUT "${book}phone-olga.vcf" -H 'Content-Type: text/vcard' --data-binary \
  $'BEGIN:VCARD\r\nVERSION:3.0\r\nUID:phone-olga\r\nN:Petrova;Olga;;;\r\nFN:Olga Petrova\r\nTEL;TYPE=CELL:+7 921 000-11-22\r\nEND:VCARD\r\n' \
  >/dev/null || fail "no card put: $(cat "$work/server.log")"

mkdir "$work/laptop"
use_netrc user unused
printf 'BEGIN:VCARD\r\nVERSION:3.0\r\nN:Ivanov;Ivan;;;\r\nTEL;TYPE=CELL:+7 912 345-67-89\r\nEND:VCARD\r\nBEGIN:VCARD\r\nVERSION:3.0\r\nN:Smith;Anna;;;\r\nTEL:+7 495 000-11-22\r\nEND:VCARD\r\n' >"$work/two.vcf"

cards_on_server() { ls "$work/dav/user/contacts/addressbook" | grep -c '\.vcf$' || true; }

cd "$work/desk"
"$program" --import "$work/two.vcf" >/dev/null
# Found from the server's own address.
run 0 --sync "http://127.0.0.1:$port/"
echo "$out" | grep -q "Получено записей: 1. Отправлено записей: 2." || fail "first sync: $out"
[ "$(cards_on_server)" -eq 3 ] || fail "the server holds $(cards_on_server) cards, not 3"
run 0 --sync
echo "$out" | grep -q "Получено записей: 0. Отправлено записей: 0." || fail "second sync: $out"

cd "$work/laptop"
"$program" --import "$work/two.vcf" >/dev/null
run 0 --sync "$book"
echo "$out" | grep -q "Получено записей: 1. Отправлено записей: 0." || fail "laptop sync: $out"
[ "$(cards_on_server)" -eq 3 ] || fail "the laptop doubled cards"
"$program" --export - --format csv 2>/dev/null | grep -q "^8-(921)-000-11-22,Да,Olga" ||
  fail "the phone's card did not reach the laptop"

# A real peer: vdirsyncer copies the address book into a folder, and khard
# lists every name and number sent; a card made in khard goes up by
# vdirsyncer and comes in by the next sync.
peer_for "$book" "$work/vdir"
vdirsyncer sync >"$work/vdirsyncer.log" 2>&1 || fail "vdirsyncer: $(cat "$work/vdirsyncer.log")"
khard phone >"$work/khard.out" 2>&1 || fail "khard: $(cat "$work/khard.out")"
for line in "Ivan Ivanov.*CELL *+7 912 345-67-89" "Anna Smith.*+7 495 000-11-22" \
            "Olga Petrova.*CELL *+7 921 000-11-22"; do
  grep -q "$line" "$work/khard.out" || fail "khard does not list $line: $(cat "$work/khard.out")"
done
[ "$(grep -c "+7 " "$work/khard.out")" -eq 3 ] || fail "khard lists other numbers: $(cat "$work/khard.out")"
printf 'First name: Vera\nLast name: Orlova\nPhone:\n    cell: +7 913 555-66-77\n' >"$work/vera.yaml"
khard new -a book -i "$work/vera.yaml" >/dev/null 2>&1 || fail "khard made no card"
vdirsyncer sync >"$work/vdirsyncer.log" 2>&1 || fail "vdirsyncer: $(cat "$work/vdirsyncer.log")"
run 0 --sync
echo "$out" | grep -q "Получено записей: 1. Отправлено записей: 0." || fail "khard's card: $out"
"$program" --export - --format csv 2>/dev/null | grep -q "^8-(913)-555-66-77,Да,Vera,,Orlova," ||
  fail "khard's card did not come in whole"
echo "sync with xandikos: both ways, once; vdirsyncer and khard read what was sent and send back"
