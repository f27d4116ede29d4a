#!/usr/bin/env bash
# One person is one contact on the phone: a person the desk holds with
# three numbers goes to the server as one card with a TEL each, which a
# real peer (vdirsyncer with khard, as a phone syncs) shows as one contact
# with three numbers; a number added later, on this desk or on a laptop
# syncing the same book, joins that card; a number the phone removed from
# it is not sent again. Against Radicale, xandikos and sabre/dav.
#
#   person.sh PROGRAM
here=$(cd "$(dirname "$0")" && pwd)
source "$here/common.sh" "$1" person
source "$here/radicale_server.sh"

# Stepan's mobile, home and work numbers, and Anna's one.
printf 'BEGIN:VCARD\r\nVERSION:3.0\r\nN:Orlov;Stepan;Ilyich;;\r\nTEL;TYPE=CELL:+7 912 111-22-33\r\nTEL;TYPE=HOME:+7 495 222-33-44\r\nTEL;TYPE=WORK:+7 495 555-66-77\r\nEND:VCARD\r\nBEGIN:VCARD\r\nVERSION:3.0\r\nN:Smith;Anna;;;\r\nTEL:+7 916 000-11-22\r\nEND:VCARD\r\n' >"$work/people.vcf"

scenario() {
  local server=$1 url=$2
  mkdir -p "$work/$server-desk" && cd "$work/$server-desk"
  run 0 --import "$work/people.vcf"
  run 0 --sync "$url"
  echo "$out" | grep -q "Отправлено записей: 4." || fail "$server: first sync: $out"
  peer_for "$url" "$work/$server-phone"
  vdirsyncer sync >"$work/vdirsyncer.log" 2>&1 || fail "vdirsyncer: $(cat "$work/vdirsyncer.log")"
  [ "$(ls "$work/$server-phone"/*.vcf | wc -l)" -eq 2 ] ||
    fail "$server: the phone has $(ls "$work/$server-phone"/*.vcf | wc -l) cards, not 2"
  khard list >"$work/khard.out" 2>&1 || fail "$server: khard: $(cat "$work/khard.out")"
  [ "$(grep -c "Stepan" "$work/khard.out")" -eq 1 ] ||
    fail "$server: Stepan is not one contact: $(cat "$work/khard.out")"
  khard phone Stepan >"$work/khard.out" 2>&1 || fail "$server: khard: $(cat "$work/khard.out")"
  for number in "912 111-22-33" "495 222-33-44" "495 555-66-77"; do
    grep -q "$number" "$work/khard.out" || fail "$server: Stepan lacks $number: $(cat "$work/khard.out")"
  done
  run 0 --sync
  echo "$out" | grep -q "Получено записей: 0. Отправлено записей: 0." ||
    fail "$server: the sync after: $out"

  # A laptop takes the book; then the desk and the laptop each add a number
  # for Stepan before they sync again.
  mkdir -p "$work/$server-laptop" && cd "$work/$server-laptop"
  run 0 --sync "$url"
  stepan_adds() {
    printf 'BEGIN:VCARD\r\nVERSION:3.0\r\nN:Orlov;Stepan;Ilyich;;\r\nTEL;TYPE=CELL:%s\r\nEND:VCARD\r\n' "$1" \
      >"$work/stepan.vcf"
    run 0 --import "$work/stepan.vcf"
  }
  cd "$work/$server-desk" && stepan_adds "+7 903 777-88-99"
  cd "$work/$server-laptop" && stepan_adds "+7 905 111-00-99"
  cd "$work/$server-desk" && run 0 --sync
  echo "$out" | grep -q "Отправлено записей: 1." || fail "$server: the desk's number: $out"
  cd "$work/$server-laptop" && run 0 --sync
  echo "$out" | grep -q "Отправлено записей: 1." || fail "$server: the laptop's number: $out"
  cd "$work/$server-desk"
  vdirsyncer sync >"$work/vdirsyncer.log" 2>&1 || fail "vdirsyncer: $(cat "$work/vdirsyncer.log")"
  [ "$(ls "$work/$server-phone"/*.vcf | wc -l)" -eq 2 ] ||
    fail "$server: after the added numbers the phone has $(ls "$work/$server-phone"/*.vcf | wc -l) cards"
  khard phone Stepan >"$work/khard.out" 2>&1 || fail "$server: khard: $(cat "$work/khard.out")"
  for number in "912 111-22-33" "495 222-33-44" "495 555-66-77" "903 777-88-99" "905 111-00-99"; do
    grep -q "$number" "$work/khard.out" || fail "$server: Stepan lacks $number: $(cat "$work/khard.out")"
  done

  # The phone takes one of Stepan's numbers away and gives him another:
  # the desk takes the new one (and the laptop's), keeps the removed one
  # and sends it no more.
  local card
  card=$(grep -l "Stepan" "$work/$server-phone"/*.vcf)
  sed -i '/495 222-33-44/d; s/^END:VCARD/TEL;TYPE=WORK:+7 499 888-77-66\r\nEND:VCARD/' "$card"
  vdirsyncer sync >"$work/vdirsyncer.log" 2>&1 || fail "vdirsyncer: $(cat "$work/vdirsyncer.log")"
  run 0 --sync
  echo "$out" | grep -q "Получено записей: 2. Отправлено записей: 0." || fail "$server: sent back: $out"
  for number in "499)-888-77-66" "905)-111-00-99"; do
    "$program" --export - --format csv 2>/dev/null | grep -q "^8-($number,.*,Stepan," ||
      fail "$server: $number did not come in"
  done
  "$program" --export - --format csv 2>/dev/null | grep -q "^8-(495)-222-33-44," ||
    fail "$server: the desk lost the number the phone removed"
  vdirsyncer sync >"$work/vdirsyncer.log" 2>&1 || fail "vdirsyncer: $(cat "$work/vdirsyncer.log")"
  grep -q "495 222-33-44" "$card" && fail "$server: the removed number came back to the phone"

  # Cards an older version put, one a number, for Petr's two numbers:
  # left as they are, until asked to merge them into one card.
  local stored
  for stored in "8-(921)-111-22-" "8-(921)-333-44-"; do
    local uid
    uid=$(python3 -c 'import sys, uuid; print(uuid.uuid5(uuid.UUID("5f0c1e42-7b3a-4c59-9d21-6a8e0f4b7c13"), sys.argv[1]))' "$stored")
    curl -sf -u alice:secret -X PUT "$url$uid.vcf" -H 'Content-Type: text/vcard' --data-binary \
      "$(printf 'BEGIN:VCARD\r\nVERSION:3.0\r\nUID:urn:uuid:%s\r\nN:Petrov;Petr;;;\r\nFN:Petr Petrov\r\nTEL;TYPE=CELL:+7 %s %s-%s-%s%s\r\nEND:VCARD\r\n' \
        "$uid" "${stored:3:3}" "${stored:8:3}" "${stored:12:2}" "5" "5")" >/dev/null ||
      fail "$server: no old card put"
  done
  run 0 --sync
  echo "$out" | grep -q "Получено записей: 2." || fail "$server: the old cards: $out"
  run 0 --sync
  echo "$out" | grep -q "объединены" && fail "$server: merged unasked: $out"
  vdirsyncer sync >"$work/vdirsyncer.log" 2>&1 || fail "vdirsyncer: $(cat "$work/vdirsyncer.log")"
  [ "$(grep -l "Petr" "$work/$server-phone"/*.vcf | wc -l)" -eq 2 ] || fail "$server: the old cards changed"
  run 0 --sync --merge-people
  echo "$out" | grep -q "Карточки одного человека объединены: людей 1." || fail "$server: not merged: $out"
  vdirsyncer sync >"$work/vdirsyncer.log" 2>&1 || fail "vdirsyncer: $(cat "$work/vdirsyncer.log")"
  [ "$(grep -l "Petr" "$work/$server-phone"/*.vcf | wc -l)" -eq 1 ] ||
    fail "$server: Petr is $(grep -l "Petr" "$work/$server-phone"/*.vcf | wc -l) cards after the merge"
  khard phone Petr >"$work/khard.out" 2>&1 || fail "$server: khard: $(cat "$work/khard.out")"
  for number in "921 111-22-55" "921 333-44-55"; do
    grep -q "$number" "$work/khard.out" || fail "$server: Petr lacks $number: $(cat "$work/khard.out")"
  done
  run 0 --sync
  echo "$out" | grep -q "Получено записей: 0. Отправлено записей: 0." ||
    fail "$server: the sync after the merge: $out"
  echo "$server: a person of three numbers is one contact, and stays one as numbers are added;"
  echo "$server: an older version's cards left as they are, and merged when asked"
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

source "$here/sabre_server.sh"
start_sabre "$work"
helper_pids+=("$sabre_pid")
use_netrc alice secret
scenario sabre "http://127.0.0.1:$sabre_port/remote.php/dav/addressbooks/alice/contacts/"
