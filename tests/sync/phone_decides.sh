#!/usr/bin/env bash
# The phone decides too: a real peer (vdirsyncer with khard, as a phone
# syncs) deletes a card, changes a card's number and adds a card with three
# numbers on the same address book; the next sync brings the new numbers
# in and sends nothing back, the book keeps every entry it had, and the
# phone keeps its decisions. Against Radicale, xandikos and sabre/dav (the
# engine of Nextcloud, laid out as Nextcloud lays it out, and without
# sync-collection), real servers on free loopback ports.
#
#   phone_decides.sh PROGRAM
here=$(cd "$(dirname "$0")" && pwd)
source "$here/common.sh" "$1" phone
source "$here/radicale_server.sh"

# The desk: Ivan's mobile and Anna's number.
printf 'BEGIN:VCARD\r\nVERSION:3.0\r\nN:Ivanov;Ivan;;;\r\nTEL;TYPE=CELL:+7 912 345-67-89\r\nEND:VCARD\r\nBEGIN:VCARD\r\nVERSION:3.0\r\nN:Smith;Anna;;;\r\nTEL:+7 495 000-11-22\r\nEND:VCARD\r\n' >"$work/two.vcf"

phone_sync() { vdirsyncer sync >"$work/vdirsyncer.log" 2>&1 || fail "vdirsyncer: $(cat "$work/vdirsyncer.log")"; }
# The phone's card that holds TEXT.
phone_card() { grep -l -- "$2" "$work/$1"/*.vcf | head -n 1; }

scenario() {
  local server=$1 url=$2 desk="$work/$1-desk"
  mkdir -p "$desk" && cd "$desk"
  "$program" --import "$work/two.vcf" >/dev/null
  run 0 --sync "${3:-$url}"
  echo "$out" | grep -q "Отправлено записей: 2." || fail "$server: first sync: $out"

  peer_for "$url" "$work/$server-phone"
  phone_sync
  # The phone deletes Anna, gives Ivan another number, adds Vera with three.
  rm "$(phone_card "$server-phone" "495 000-11-22")"
  local ivan
  ivan=$(phone_card "$server-phone" "912 345-67-89")
  sed -i 's/+7 912 345-67-89/+7 916 111-22-33/' "$ivan"
  printf 'First name: Vera\nLast name: Orlova\nPhone:\n    cell: +7 913 555-66-77\n    home: +7 903 111-22-33\n    work: +7 905 444-55-66\n' >"$work/vera.yaml"
  khard new -a book -i "$work/vera.yaml" >/dev/null 2>&1 || fail "$server: khard made no card"
  phone_sync

  run 0 --sync
  echo "$out" | grep -q "Получено записей: 4. Отправлено записей: 0. Удалено на сервере: 2, в справочнике остаются." ||
    fail "$server: the sync after the phone's changes: $out"
  phone_sync
  khard phone >"$work/khard.out" 2>&1 || fail "$server: khard: $(cat "$work/khard.out")"
  for gone in "912 345-67-89" "495 000-11-22"; do
    grep -q "$gone" "$work/khard.out" && fail "$server: the phone has $gone back: $(cat "$work/khard.out")"
  done
  for kept in "Ivan Ivanov.*916 111-22-33" "Vera Orlova.*913 555-66-77" "Vera Orlova.*903 111-22-33" \
              "Vera Orlova.*905 444-55-66"; do
    grep -q "$kept" "$work/khard.out" || fail "$server: the phone lost $kept: $(cat "$work/khard.out")"
  done
  [ "$(ls "$work/$server-phone"/*.vcf | wc -l)" -eq 2 ] ||
    fail "$server: the phone has $(ls "$work/$server-phone"/*.vcf | wc -l) cards, not 2"
  "$program" --export - --format csv >"$work/desk.csv" 2>/dev/null
  for number in 912-345-67-89 495-000-11-22 916-111-22-33 913-555-66-77 903-111-22-33 905-444-55-66; do
    grep -q "^8-(${number:0:3})-${number:4}," "$work/desk.csv" ||
      fail "$server: the book lacks $number: $(cat "$work/desk.csv")"
  done
  [ "$(($(wc -l <"$work/desk.csv") - 1))" -eq 6 ] || fail "$server: the book: $(cat "$work/desk.csv")"

  # Nothing new: nothing moves, and the phone's decisions are not told again.
  run 0 --sync
  [ "$out" = "Получено записей: 0. Отправлено записей: 0. Пропущено: 0." ] ||
    fail "$server: a sync with nothing new: $out"

  # The phone renames a person the book holds: the book keeps its names and
  # says so, once, as an import of that card would.
  sed -i 's/^N:Ivanov;Ivan;;;/N:Ivanov;Ivan;Petrovich;;/; s/^FN:.*/FN:Ivan Petrovich Ivanov/' "$ivan"
  phone_sync
  run 0 --sync
  echo "$out" | grep -q "номер уже есть: записан 8-(916)-111-22-33 «Ivan Ivanov»" ||
    fail "$server: a renamed card was not told: $out"
  run 0 --sync
  [ "$out" = "Получено записей: 0. Отправлено записей: 0. Пропущено: 0." ] || fail "$server: told again: $out"
  # Where the user can look: the address book and how the last sync ended.
  run 0 --sync --status
  echo "$out" | grep -qF "Адресная книга: $url (пользователь alice)." ||
    fail "$server: the status: $out"
  echo "$out" | grep -q "^Последняя синхронизация: .* — удалась: Получено записей: 0." ||
    fail "$server: the status: $out"
  echo "$server: the phone's delete, edit and add kept; nothing sent back"
}

start_radicale "$work"
server_pid=$radicale_pid
make_book "http://127.0.0.1:$radicale_port/alice/book/" || fail "no address book made"
use_netrc alice secret
scenario radicale "http://127.0.0.1:$radicale_port/alice/book/"

port=$(free_port)
xandikos --defaults -d "$work/dav" -l 127.0.0.1 -p "$port" >"$work/xandikos.log" 2>&1 &
helper_pids+=($!)
wait_for_port "$port" "$!"
use_netrc alice unused
scenario xandikos "http://127.0.0.1:$port/user/contacts/addressbook/"

# sabre/dav, found from the server's own address as Nextcloud is.
source "$here/sabre_server.sh"
start_sabre "$work"
helper_pids+=("$sabre_pid")
use_netrc alice secret
scenario sabre "http://127.0.0.1:$sabre_port/remote.php/dav/addressbooks/alice/contacts/" \
  "http://127.0.0.1:$sabre_port/"
# Without sync tokens, the sync with nothing new lists the versions and
# fetches no card.
before=$(grep -c "multiget" "$work/sabre.log" || true)
cd "$work/sabre-desk"
run 0 --sync
[ "$(grep -c "multiget" "$work/sabre.log" || true)" -eq "$before" ] ||
  fail "sabre: a sync with nothing new fetched cards"
