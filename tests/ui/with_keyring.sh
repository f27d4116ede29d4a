#!/usr/bin/env bash
# Runs a command on a D-Bus session of its own with a real GNOME Keyring
# unlocked on it, and PHONEBOOK_TEST_KEYRING set to say so.
#
#   with_keyring.sh COMMAND...
set -euo pipefail
if [ -z "${PHONEBOOK_TEST_SESSION:-}" ]; then
  PHONEBOOK_TEST_SESSION=1 exec dbus-run-session -- "$0" "$@"
fi
home=$(mktemp -d /tmp/phonebook-keyring.XXXXXX)
trap 'rm -rf "$home"' EXIT
# The keyring's own files go to a home of its own.
export HOME="$home" XDG_DATA_HOME="$home/.local/share"
printf 'test' | gnome-keyring-daemon --unlock --components=secrets >/dev/null
PHONEBOOK_TEST_KEYRING=1 "$@"
