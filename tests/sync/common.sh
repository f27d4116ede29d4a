# What the sync tests and the sync benchmark share: sourced with the
# program as $1 and a name for the work folder. Sets `program`, `work`
# (removed at the end, with the server in `server_pid` and those in
# `helper_pids` stopped) and a private HOME under it with its desk folder,
# and gives `fail`, `free_port`, `wait_for_port`, `use_netrc`, `desk_with_one_entry`, `run`
# and `peer_for`.
set -euo pipefail

program=$(realpath "$1")
work=$(mktemp -d "/tmp/phonebook-$2.XXXXXX")
server_pid=""
helper_pids=()
cleanup() {
  for pid in $server_pid "${helper_pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
fail() { echo "FAILED: $*" >&2; exit 1; }

# The remembered servers and the sync's state go to the work folder.
export HOME="$work/home" XDG_CONFIG_HOME="$work/home/.config"
mkdir -p "$HOME" "$work/desk"

source "$(dirname "${BASH_SOURCE[0]}")/ports.sh"

# ~/.netrc with LOGIN and PASSWORD for this machine, readable by its owner
# only.
use_netrc() {
  printf 'machine 127.0.0.1 login %s password %s\n' "$1" "$2" >"$HOME/.netrc"
  chmod 600 "$HOME/.netrc"
}

# Moves into the desk folder, whose data file then holds Ivan's mobile
# number, +7 912 345-67-89; a copy of it is $work/before.dat.
desk_with_one_entry() {
  cd "$work/desk"
  printf 'BEGIN:VCARD\r\nVERSION:3.0\r\nN:Ivanov;Ivan;;;\r\nTEL;TYPE=CELL:+7 912 345-67-89\r\nEND:VCARD\r\n' >"$work/one.vcf"
  "$program" --import "$work/one.vcf" >/dev/null
  cp myZelmo.dat "$work/before.dat"
}

# Runs the program with the arguments, expecting the status first given;
# its output is in $out.
run() {
  local expected=$1 status=0
  shift
  out=$("$program" "$@" 2>&1 </dev/null) || status=$?
  [ "$status" -eq "$expected" ] || fail "phonebook $*: status $status, not $expected: $out"
}

# A real peer, as a phone syncs: vdirsyncer between the address book at URL
# (as alice, password "secret") and the folder DIR, the server's side
# winning a conflict, and khard on that folder. `vdirsyncer sync` then
# syncs them.
peer_for() {
  local url=$1 dir=$2
  mkdir -p "$dir" "$HOME/.config/vdirsyncer" "$HOME/.config/khard"
  cat >"$HOME/.config/vdirsyncer/config" <<CONF
[general]
status_path = "$dir-status/"
[pair book]
a = "server"
b = "folder"
collections = null
conflict_resolution = "a wins"
[storage server]
type = "carddav"
url = "$url"
username = "alice"
password = "secret"
[storage folder]
type = "filesystem"
path = "$dir/"
fileext = ".vcf"
CONF
  cat >"$HOME/.config/khard/khard.conf" <<CONF
[addressbooks]
[[book]]
path = $dir/
[general]
editor = true
merge_editor = true
[contact table]
display = first_name
[vcard]
preferred_version = 3.0
CONF
  vdirsyncer discover book >"$dir.log" 2>&1 </dev/null || fail "vdirsyncer: $(cat "$dir.log")"
}
