#!/usr/bin/env bash
# The vCards of real address books, both ways: what this program exports,
# abook and khard read with every number and its kind; what they write,
# this program imports with every number and its mobile flag.
#
#   interop.sh PROGRAM
set -euo pipefail

program=$(realpath "$1")
work=$(mktemp -d /tmp/phonebook-interop.XXXXXX)
trap 'rm -rf "$work"' EXIT
fail() { echo "FAILED: $*" >&2; exit 1; }

# Two entries: a mobile one that keeps its whole number, as the window and
# the import store one, and one from an older file that keeps only its
# stored form.
slot() { python3 -c "import sys; v=sys.argv[1].encode('cp1251'); n=int(sys.argv[2]); sys.stdout.buffer.write(bytes([len(v)])+v+bytes(n-len(v)))" "$1" "$2"; }
entry() { slot "$1" 15; printf "\\x$2"; slot "$3" 20; slot "" 20; slot "$4" 20; slot "$5" 50; }
mkdir "$work/book"
entry "8-(495)-111-22-" 00 Anna "" "" >"$work/book/myZelmo.dat"
printf 'BEGIN:VCARD\r\nVERSION:3.0\r\nN:Petrov;Ivan;;;\r\nTEL;TYPE=CELL:+7 912 345-67-89\r\nADR:;;Lenina 5;;;;\r\nEND:VCARD\r\n' >"$work/ivan.vcf"
(cd "$work/book" && "$program" --import "$work/ivan.vcf" >/dev/null && "$program" --export "$work/all.vcf" >/dev/null)

# abook, out of this program's export.
export HOME="$work"
abook --convert --informat vcard --infile "$work/all.vcf" --outformat abook >"$work/abook.out" 2>&1
grep -qx "mobile=+7 912 345-67-89" "$work/abook.out" || fail "abook lost the mobile number: $(cat "$work/abook.out")"
grep -qx "phone=8-(495)-111-22-" "$work/abook.out" || fail "abook lost the other number: $(cat "$work/abook.out")"

# khard, out of this program's export: one card a file, as it keeps them.
mkdir -p "$work/khard" "$work/.config/khard"
cat >"$work/.config/khard/khard.conf" <<CONF
[addressbooks]
[[book]]
path = $work/khard
[general]
editor = true
merge_editor = true
[contact table]
display = first_name
preferred_phone_number_type = pref, cell, home
preferred_email_address_type = pref, work, home
[vcard]
preferred_version = 3.0
search_in_source_files = no
skip_unparsable = no
CONF
export XDG_CONFIG_HOME="$work/.config"
csplit -s -z -f "$work/khard/card" -b "%02d.vcf" "$work/all.vcf" '/^BEGIN:VCARD/' '{*}'
khard phone >"$work/khard.out" 2>&1 || fail "khard: $(cat "$work/khard.out")"
grep -q "CELL *+7 912 345-67-89" "$work/khard.out" || fail "khard lost the mobile number: $(cat "$work/khard.out")"
grep -q "HOME, VOICE *8-(495)-111-22-" "$work/khard.out" || fail "khard lost the other number: $(cat "$work/khard.out")"

# Into this program, out of abook's and khard's own vCards.
cat >"$work/book.abook" <<'ABOOK'
# abook addressbook file
[format]
program=abook
version=0.6.1
[0]
name=Олег Сидоров
mobile=+7 921 000-11-22
phone=8 (812) 222-33-44
workphone=8 495 111 22 33
ABOOK
abook --convert --informat abook --infile "$work/book.abook" --outformat vcard --outfile "$work/abook.vcf"
printf 'First name : Оля\nLast name : Петрова\nPhone :\n    cell : +7 900 111-22-33\n    home : 8 (495) 000-11-22\n' >"$work/new.yaml"
khard new -a book -i "$work/new.yaml" >/dev/null
khard_card=$(grep -l "Петрова" "$work"/khard/*.vcf)
for source in "$work/abook.vcf" "$khard_card"; do
  rm -rf "$work/in" && mkdir "$work/in"
  (cd "$work/in" && "$program" --import "$source" >/dev/null && "$program" --export - --format csv) >"$work/in.csv" 2>/dev/null
  cat "$work/in.csv" >>"$work/imported.csv"
done
for row in "8-(921)-000-11-22,Да,Олег" "8-(812)-222-33-44,Нет,Олег" "8-(495)-111-22-33,Нет,Олег" \
           "8-(900)-111-22-33,Да,Оля" "8-(495)-000-11-22,Нет,Оля"; do
  grep -q "^$row," "$work/imported.csv" || fail "not imported as $row: $(cat "$work/imported.csv")"
done

# Round trips through abook, which keeps a person's whole name only (LDIF)
# or the given and additional names together (vCard): every number, its
# kind and the patronymic come back.
rm -rf "$work/round" && mkdir "$work/round"
printf 'BEGIN:VCARD\r\nVERSION:3.0\r\nN:Орлов;Степан;Ильич;;\r\nTEL;TYPE=CELL:+7 912 111-22-33\r\nTEL:+7 495 222-33-44\r\nEND:VCARD\r\n' >"$work/stepan.vcf"
(cd "$work/round" && "$program" --import "$work/stepan.vcf" >/dev/null && "$program" --export "$work/stepan-out.vcf" >/dev/null)
abook --convert --informat vcard --infile "$work/stepan-out.vcf" --outformat ldif >"$work/round.ldif"
abook --convert --informat vcard --infile "$work/stepan-out.vcf" --outformat abook >"$work/round.abook"
abook --convert --informat abook --infile "$work/round.abook" --outformat vcard >"$work/round.vcf"
for source in "$work/round.ldif" "$work/round.vcf"; do
  rm -rf "$work/in" && mkdir "$work/in"
  (cd "$work/in" && "$program" --import "$source" >/dev/null && "$program" --export - --format csv) >"$work/in.csv" 2>/dev/null
  for row in "8-(912)-111-22-33,Да,Степан,Ильич,Орлов" "8-(495)-222-33-44,Нет,Степан,Ильич,Орлов"; do
    grep -q "^$row," "$work/in.csv" || fail "$(basename "$source"): not back as $row: $(cat "$work/in.csv")"
  done
done
echo "abook and khard, both ways: every number, whole, and its kind; abook's round trips keep the patronymic"
