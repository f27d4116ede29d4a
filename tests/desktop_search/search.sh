#!/usr/bin/env bash
# The book in the desktop's search, called as GNOME Shell and KRunner call
# it: on a session bus of the test's own that starts the service itself
# from its service file, over a home folder's book.
#
#   search.sh PROGRAM
set -euo pipefail
program=$(realpath "$1")
fail() { echo "search: $*" >&2; exit 1; }

# The bus starts the service with its own environment: the home folder and
# the idle time are set before it.
if [ -z "${PHONEBOOK_TEST_SESSION:-}" ]; then
  work=$(mktemp -d /tmp/phonebook-search.XXXXXX)
  trap 'rm -rf "$work"' EXIT
  export PHONEBOOK_TEST_WORK="$work" HOME="$work/home" PHONEBOOK_SEARCH_IDLE=2
  mkdir "$work/services"
  printf '[D-BUS Service]\nName=localhost.phonebook.PhoneBook.SearchProvider\nExec=%s --search-provider\n' \
    "$program" >"$work/services/localhost.phonebook.PhoneBook.SearchProvider.service"
  cat >"$work/session.conf" <<CONF
<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>unix:tmpdir=$work</listen>
  <servicedir>$work/services</servicedir>
  <policy context="default"><allow send_destination="*" eavesdrop="true"/><allow eavesdrop="true"/><allow own="*"/></policy>
</busconfig>
CONF
  PHONEBOOK_TEST_SESSION=1 dbus-run-session --config-file="$work/session.conf" -- "$0" "$@"
  exit
fi
work=$PHONEBOOK_TEST_WORK

# The service finds the book in the home folder, and ends when idle.
mkdir -p "$HOME"
record() {  # phone mobile first patronymic surname address, in Windows-1251
  python3 - "$@" <<'PY'
import sys
def slot(v, cap):
    b = v.encode("cp1251"); return bytes([len(b)]) + b + bytes(cap - len(b))
p, m, f, pa, s, a = sys.argv[1:]
sys.stdout.buffer.write(slot(p, 15) + bytes([int(m)]) + slot(f, 20) + slot(pa, 20) + slot(s, 20) + slot(a, 50))
PY
}
{
  record "8-(912)-345-67-" 1 "Иван" "Петрович" "Сидоров" "ул. Ленина, 5"
  record "8-(495)-000-11-" 0 "Пётр" "" "Ёлкин" ""
  record "8-(812)-222-33-" 1 "Анна" "" "Иванова" "Невский, 12"
} >"$HOME/myZelmo.dat"

dest=(--session --dest localhost.phonebook.PhoneBook.SearchProvider)
shell() {
  gdbus call "${dest[@]}" --object-path /localhost/phonebook/PhoneBook/SearchProvider \
    --method "org.gnome.Shell.SearchProvider2.$1" "${@:2}"
}
runner() { gdbus call "${dest[@]}" --object-path /krunner --method "org.kde.krunner1.$1" "${@:2}"; }
expect() {  # what, got, wanted
  [ "$2" = "$3" ] || fail "$1: got $2, not $3"
}

# Result sets: names in any order and case, "ё" as "е", digits in any
# written form, a whole number as the number field reads it.
expect "a first name" "$(shell GetInitialResultSet "['иван']")" "(['8-(912)-345-67-', '8-(812)-222-33-'],)"
expect "words in any order" "$(shell GetInitialResultSet "['сидоров', 'ИВАН']")" "(['8-(912)-345-67-'],)"
expect "ё folded" "$(shell GetInitialResultSet "['петр', 'елкин']")" "(['8-(495)-000-11-'],)"
expect "digits" "$(shell GetInitialResultSet "['4567']")" "(['8-(912)-345-67-'],)"
expect "a written number" "$(shell GetInitialResultSet "['+7', '(912)', '345-67-89']")" "(['8-(912)-345-67-'],)"
expect "nothing" "$(shell GetInitialResultSet "['нет-такого']")" "(@as [],)"
expect "narrowed" "$(shell GetSubsearchResultSet "['8-(912)-345-67-', '8-(812)-222-33-']" "['иван', 'невский']")" \
  "(['8-(812)-222-33-'],)"
expect "metas" "$(shell GetResultMetas "['8-(912)-345-67-']")" \
  "([{'description': <'8-(912)-345-67-, ул. Ленина, 5'>, 'gicon': <'phonebook'>, 'id': <'8-(912)-345-67-'>, 'name': <'Иван Петрович Сидоров'>}],)"

# The file grows (the window added an entry): the next query sees it.
record "8-(900)-111-22-" 1 "Ивана" "" "Новая" "" >>"$HOME/myZelmo.dat"
expect "after the file grew" "$(shell GetInitialResultSet "['новая']")" "(['8-(900)-111-22-'],)"

# KRunner: the same search, the person's name and the number, and the
# copy action.
expect "a match" "$(runner Match "сидоров")" \
  "([('8-(912)-345-67-', 'Иван Петрович Сидоров', 'phonebook', 100, 1.0, {'subtext': <'8-(912)-345-67-, ул. Ленина, 5'>})],)"
expect "the actions" "$(runner Actions)" "([('copy', 'Копировать номер', 'edit-copy')],)"

# Never written and never locked: the file is as it was.
cp "$HOME/myZelmo.dat" "$work/before"
shell GetInitialResultSet "['8']" >/dev/null
cmp -s "$HOME/myZelmo.dat" "$work/before" || fail "the search changed the data file"

# Idle, it ends; the next call starts it again.
pid=$(gdbus call --session --dest org.freedesktop.DBus --object-path /org/freedesktop/DBus \
  --method org.freedesktop.DBus.GetConnectionUnixProcessID localhost.phonebook.PhoneBook.SearchProvider |
  tr -dc '0-9')
deadline=$((SECONDS + 20))
while kill -0 "$pid" 2>/dev/null; do
  [ "$SECONDS" -lt "$deadline" ] || fail "the idle service did not end"
  sleep 0.1
done
expect "started again" "$(shell GetInitialResultSet "['анна']")" "(['8-(812)-222-33-'],)"
echo "search: both interfaces answered as expected"
