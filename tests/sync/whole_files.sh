#!/usr/bin/env bash
# The sync's own files, its state and sync.ini, with a real Radicale: a
# sync that cannot write them (a full disk, a failing flush or write) says
# so and keeps the old ones byte for byte, so that the next sync still
# knows what the phone deleted; each is flushed, renamed into place and its
# folder flushed before the outcome is printed; and a sync killed at each
# of those steps leaves nothing that the next sync does not remove.
#
#   whole_files.sh PROGRAM FAILING_IO_LIBRARY
source "$(dirname "$0")/common.sh" "$1" whole-files
failing_io=$(realpath "$2")
# LeakSanitizer cannot work under a tracer.
export ASAN_OPTIONS=detect_leaks=0

source "$(dirname "$0")/radicale_server.sh"
start_radicale "$work"
server_pid=$radicale_pid
book="http://127.0.0.1:$radicale_port/alice/book/"
make_book "$book" || fail "no address book made"
store="$work/storage/collection-root/alice/book"
use_netrc alice secret
state_dir="$HOME/.local/state/phonebook"
config_dir="$XDG_CONFIG_HOME/phonebook"
trap 'umount "$state_dir" 2>/dev/null || true; cleanup' EXIT

cd "$work/desk"
# Adds the entry of a person named $1 with the mobile number +7 916 $2.
add_entry() {
  printf 'BEGIN:VCARD\r\nN:Petrov;%s;;;\r\nTEL;TYPE=CELL:+7 916 %s\r\nEND:VCARD\r\n' "$1" "$2" \
    >"$work/entry.vcf"
  run 0 --import "$work/entry.vcf"
}
on_server() { grep -lsF "+7 916 $1" "$store"/*.vcf || true; }
# The names in a folder beside the files that belong there (and the
# one-copy claim's locks, which belong in the state folder).
strays() {
  local folder=$1
  shift
  ls -A "$folder" | grep -vxF "$(printf '%s\n' "$@")" | grep -v '\.lock$' || true
}
add_entry Ivan "111-11-11"
run 0 --sync "$book"
state=$(ls "$state_dir"/*.state)
ini="$config_dir/sync.ini"

# Each fault on the state's folder, then on sync.ini's.
# A real full disk needs root, to mount a small tmpfs.
faults=("state fdatasync" "state write" "config write")
if [ "$(id -u)" -eq 0 ]; then
  faults=("state full" "${faults[@]}")
else
  echo "needs root to mount a tmpfs: the full disk is skipped"
fi
round=0
for fault in "${faults[@]}"; do
  read -r where how <<<"$fault"
  round=$((round + 1))
  # A number sent, then deleted on the phone.
  add_entry "Sent$round" "2${round}2-22-22"
  run 0 --sync
  card=$(on_server "2${round}2-22-22")
  [ -n "$card" ] || fail "$fault: the number did not reach the server"
  curl -sf -u alice:secret -X DELETE "$book$(basename "$card")" >/dev/null || fail "not deleted"
  # A sync of a new entry that cannot write its file.
  add_entry "New$round" "3${round}3-33-33"
  cp "$state" "$work/state.before"
  cp "$ini" "$work/ini.before"
  folder=$state_dir
  [ "$where" = config ] && folder=$config_dir
  preload=()
  if [ "$how" = full ]; then
    mount -t tmpfs -o size=64k tmpfs "$state_dir" || fail "no tmpfs"
    cp "$work/state.before" "$state"
    dd if=/dev/zero of="$state_dir/filler" bs=1k 2>/dev/null || true
  else
    preload=(env LD_PRELOAD="$failing_io" ASAN_OPTIONS=verify_asan_link_order=0:detect_leaks=0
      FAILING_IO_CALL="$how" FAILING_IO_FOLDER="$folder")
  fi
  status=0
  out=$("${preload[@]}" "$program" --sync 2>&1 </dev/null) || status=$?
  [ "$status" -eq 0 ] || fail "$fault: status $status: $out"
  if [ "$where" = state ]; then
    echo "$out" | grep -q "Состояние синхронизации не записано (I/O error" ||
      fail "$fault: the state's failure not told: $out"
  else
    echo "$out" | grep -q "Итог синхронизации не записан в sync.ini (I/O error" ||
      fail "$fault: sync.ini's failure not told: $out"
  fi
  if [ "$where" = state ]; then
    cmp -s "$state" "$work/state.before" || fail "$fault: the state file changed"
  else
    cmp -s "$ini" "$work/ini.before" || fail "$fault: sync.ini changed"
  fi
  [ -z "$(strays "$state_dir" "$(basename "$state")" filler)" ] ||
    fail "$fault: left in the state folder: $(strays "$state_dir" "$(basename "$state")" filler)"
  [ -z "$(strays "$config_dir" sync.ini)" ] || fail "$fault: left: $(strays "$config_dir" sync.ini)"
  if [ "$how" = full ]; then
    cp "$state" "$work/state.kept"
    umount "$state_dir"
    cp "$work/state.kept" "$state"
  fi
  # With room again: the phone's deletion stays, the new entry is there.
  run 0 --sync
  [ -z "$(on_server "2${round}2-22-22")" ] || fail "$fault: the phone's deletion was undone"
  [ -n "$(on_server "3${round}3-33-33")" ] || fail "$fault: the new entry is not on the server"
done

# The order of a sync's steps: each replaced file flushed, renamed, its
# folder flushed, all before the outcome.
add_entry Order "444-44-44"
strace -f -qq -y -e trace=fdatasync,fsync,rename,write -o "$work/trace" "$program" --sync \
  >/dev/null 2>&1 </dev/null || fail "the traced sync failed"
told=$(grep -n '^[0-9]* *write([12]<' "$work/trace" | tail -1 | cut -d: -f1)
for file in "$state" "$ini"; do
  renamed=$(grep -n "rename(\".*\", \"$file\")" "$work/trace" | tail -1 | cut -d: -f1 || true)
  [ -n "$renamed" ] || fail "$file was not replaced by a rename"
  flushed=$(head -n "$renamed" "$work/trace" | grep -n "fdatasync([0-9]*<$(dirname "$file")/" |
    tail -1 | cut -d: -f1 || true)
  folder_flushed=$(tail -n "+$renamed" "$work/trace" |
    grep -n "fsync([0-9]*<$(dirname "$file")>)" | head -1 | cut -d: -f1 || true)
  [ -n "$flushed" ] || fail "$file was not flushed before its rename"
  [ -n "$folder_flushed" ] || fail "the folder of $file was not flushed after its rename"
  [ $((renamed + folder_flushed - 1)) -lt "$told" ] || fail "$file's folder flushed after the outcome"
done

# A sync killed at each of its writer's steps, then a sync: nothing left
# beside the state and sync.ini, and the sync after it works.
mapfile -t sweep < <(awk '{ name = $2; sub(/\(.*/, "", name); n[name]++; print name, n[name] }' \
  <(grep -E '^[0-9]+ +(fdatasync|fsync|rename)\(' "$work/trace"))
[ "${#sweep[@]}" -ge 6 ] || fail "only ${#sweep[@]} steps to kill at"
kills=0
for step in "${sweep[@]}"; do
  read -r call n <<<"$step"
  add_entry "Killed$kills" "5$((10 + kills))-55-55"
  kills=$((kills + 1))
  { strace -f -qq -o /dev/null -e trace="$call" -e inject="$call:signal=SIGKILL:when=$n" \
    "$program" --sync >/dev/null 2>&1 </dev/null || true; } 2>/dev/null
  run 0 --sync
  [ -z "$(strays "$state_dir" "$(basename "$state")")" ] ||
    fail "killed at $call #$n: left: $(strays "$state_dir" "$(basename "$state")")"
  [ -z "$(strays "$config_dir" sync.ini)" ] ||
    fail "killed at $call #$n: left: $(strays "$config_dir" sync.ini)"
done
echo "killed at $kills steps; ${#faults[@]} faults told, nothing lost or left"
