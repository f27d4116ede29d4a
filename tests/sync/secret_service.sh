#!/usr/bin/env bash
# The password in the desktop's password store: a real Secret Service
# (GNOME Keyring, on a session bus of the test's own). A password typed
# on the terminal is offered to be kept there once the server took it,
# and later syncs, with no terminal, take it from there.
#
#   secret_service.sh PROGRAM
if [ -z "${PHONEBOOK_TEST_SESSION:-}" ]; then
  PHONEBOOK_TEST_SESSION=1 exec dbus-run-session -- "$0" "$@"
fi
source "$(dirname "$0")/common.sh" "$1" keyring
source "$(dirname "$0")/radicale_server.sh"
here=$(dirname "$(realpath "$0")")
type_on_terminal() { python3 "$here/type_on_terminal.py" "$@"; }
# Runs the program on a terminal of its own, answering its questions (the
# first arguments, in pairs, then --); the output is in $out.
run_typing() {
  local expected=$1 status=0
  shift
  out=$(type_on_terminal "$@") || status=$?
  [ "$status" -eq "$expected" ] || fail "$*: status $status, not $expected: $out"
}

start_radicale "$work"
server_pid=$radicale_pid
printf 'alice:secret\nbob:hidden\n' >"$work/users"
book="http://127.0.0.1:$radicale_port/alice/book/"
make_book "$book" || fail "no address book made"

printf 'test' | gnome-keyring-daemon --unlock --components=secrets >/dev/null ||
  fail "GNOME Keyring did not start"
desk_with_one_entry

# A wrong password typed is refused by the server and never offered to
# be kept.
run_typing 77 "Пароль" wrong -- "$program" --sync "$book" --user alice
echo "$out" | grep -q "Сохранить" && fail "a refused password was offered to be kept: $out"
run 77 --sync "$book" --user alice  # no terminal, and nothing kept
echo "$out" | grep -q "хранилище" || fail "the missing password was not said: $out"

# The right one, kept when the user says yes; the next sync, with no
# terminal, takes it from the store.
run_typing 0 "Пароль" secret "Сохранить" "д" -- "$program" --sync "$book" --user alice
echo "$out" | grep -q "Отправлено записей: 1." || fail "the first sync: $out"
echo "$out" | grep -q "secret" && fail "the typed password was echoed: $out"
run 0 --sync
echo "$out" | grep -q "Получено записей: 0. Отправлено записей: 0." ||
  fail "the kept password was not taken: $out"
secret-tool search --all server phonebook 2>&1 | grep -q "secret = secret" ||
  fail "not in the store as a user would find it: $(secret-tool search --all server phonebook 2>&1)"
grep -rqs "secret" "$HOME/.config" "$HOME/.local/state" && fail "the password was written to a file"

# Where no password store runs, the password is asked and not offered.
mkdir "$work/laptop" && cd "$work/laptop"
bobs="http://127.0.0.1:$radicale_port/bob/book/"
make_book "$bobs" bob:hidden || fail "no address book made for bob"
run_typing 0 "Пароль" hidden -- env -u DBUS_SESSION_BUS_ADDRESS "$program" --sync "$bobs" --user bob
echo "$out" | grep -q "Сохранить" && fail "offered to keep with no store: $out"
# ...and the user hears that the window, with no terminal, has none.
echo "$out" | grep -q "Пароль введён в терминале и нигде не сохранён: хранилища паролей нет." ||
  fail "a password kept nowhere was not said: $out"
echo "$out" | grep -q "machine 127.0.0.1 login bob password" || fail "not said how to keep it: $out"
echo "sync with the desktop's password store: kept when asked, taken later, never written"
