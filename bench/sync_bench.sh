#!/usr/bin/env bash
# The sync against real servers, beside vdirsyncer doing the same at the
# same moment against a second, identical server:
#  - the first sync of 1 000 entries to an empty Radicale, and of
#    SYNC_BENCH_XANDIKOS entries (2 000 unless set) to an empty xandikos:
#    both servers' uploads grow faster than the count (10 000 take
#    xandikos over 20 minutes);
#  - the first sync of 1 000 and of 5 000 entries to an empty sabre/dav
#    (Nextcloud's engine, without sync-collection), and a second sync of
#    the 5 000 with nothing new, ours and vdirsyncer's;
#  - a second sync with nothing new: its time and its requests.
#
#   sync_bench.sh PROGRAM
source "$(dirname "$0")/../tests/sync/common.sh" "$1" sync-bench
source "$(dirname "$0")/../tests/sync/radicale_server.sh"
source "$(dirname "$0")/../tests/sync/sabre_server.sh"
mkdir -p "$HOME/.config/vdirsyncer"
use_netrc alice secret

now() { date +%s.%N; }
seconds() { python3 -c "import sys; print('%.2f' % (float(sys.argv[2]) - float(sys.argv[1])))" "$@"; }
ratio() { python3 -c "import sys; print('%.2f' % (float(sys.argv[1]) / float(sys.argv[2])))" "$@"; }

# A data folder of `count` entries, and the same entries as one card a file
# for vdirsyncer, as the program exports them.
make_entries() {
  local count=$1 dir=$2
  mkdir -p "$dir/desk" "$dir/cards"
  python3 - "$count" >"$dir/all.vcf" <<'PY'
import sys
for i in range(int(sys.argv[1])):
    # Distinct in the digits the stored number keeps.
    print("BEGIN:VCARD\r\nVERSION:3.0\r\nN:Bench%d;Name%d;;;\r\nTEL;TYPE=CELL:+7 9%02d %03d-%02d-%02d\r\nEND:VCARD\r"
          % (i, i, i // 100000, i // 100 % 1000, i % 100, i % 97))
PY
  (cd "$dir/desk" && "$program" --import "$dir/all.vcf" >/dev/null &&
     "$program" --export "$dir/exported.vcf" >/dev/null)
  (cd "$dir/cards" && csplit -s -z -f card -b "%05d.vcf" "$dir/exported.vcf" '/^BEGIN:VCARD/' '{*}')
}

# vdirsyncer's pair from the folder of cards to the address book at URL.
vdirsyncer_config() {
  local url=$1 cards=$2 status=$3
  cat >"$HOME/.config/vdirsyncer/config" <<CONF
[general]
status_path = "$status/"
[pair bench]
a = "folder"
b = "server"
collections = null
[storage folder]
type = "filesystem"
path = "$cards/"
fileext = ".vcf"
[storage server]
type = "carddav"
url = "$url"
username = "alice"
password = "secret"
CONF
  vdirsyncer discover bench >/dev/null 2>&1 </dev/null
}

# Both first syncs at the same moment; prints the two times and the ratio.
race() {
  local label=$1 ours_url=$2 theirs_url=$3 dir=$4
  vdirsyncer_config "$theirs_url" "$dir/cards" "$dir/status"
  local start ours_end theirs_end
  start=$(now)
  ( cd "$dir/desk" && "$program" --sync "$ours_url" >"$dir/ours.out" 2>&1; now >"$dir/ours.end" ) &
  local ours=$!
  ( vdirsyncer sync >"$dir/theirs.out" 2>&1; now >"$dir/theirs.end" ) &
  local theirs=$!
  wait "$ours" || fail "our sync: $(cat "$dir/ours.out")"
  wait "$theirs" || fail "vdirsyncer: $(tail -5 "$dir/theirs.out")"
  ours_end=$(cat "$dir/ours.end") theirs_end=$(cat "$dir/theirs.end")
  local ours_s theirs_s
  ours_s=$(seconds "$start" "$ours_end") theirs_s=$(seconds "$start" "$theirs_end")
  echo "$label: ours ${ours_s} s, vdirsyncer ${theirs_s} s, ratio $(ratio "$ours_s" "$theirs_s")"
  grep -q "Отправлено записей:" "$dir/ours.out" || fail "our sync: $(cat "$dir/ours.out")"
}

# Radicale, 1 000 entries.
mkdir -p "$work/r1" "$work/r2" "$work/r"
start_radicale "$work/r1"; helper_pids+=("$radicale_pid"); ours_port=$radicale_port
start_radicale "$work/r2"; helper_pids+=("$radicale_pid"); theirs_port=$radicale_port
make_book "http://127.0.0.1:$ours_port/alice/book/"
make_book "http://127.0.0.1:$theirs_port/alice/book/"
make_entries 1000 "$work/r"
race "Radicale, first sync of 1 000 entries" "http://127.0.0.1:$ours_port/alice/book/" \
  "http://127.0.0.1:$theirs_port/alice/book/" "$work/r"
before=$(grep -c "request for" "$work/r1/server.log" || true)
start=$(now)
(cd "$work/r/desk" && "$program" --sync >/dev/null)
end=$(now)
after=$(grep -c "request for" "$work/r1/server.log" || true)
echo "Radicale, second sync of 1 000 entries with nothing new: $(seconds "$start" "$end") s, $((after - before)) request(s)"

# xandikos.
xandikos_entries=${SYNC_BENCH_XANDIKOS:-2000}
mkdir -p "$work/x"
for side in ours theirs; do
  port=$(free_port)
  xandikos --defaults -d "$work/x/$side-dav" -l 127.0.0.1 -p "$port" >"$work/x/$side.log" 2>&1 &
  helper_pids+=("$!")
  wait_for_port "$port" "$!"
  declare "${side}_port=$port"
done
make_entries "$xandikos_entries" "$work/x"
race "xandikos, first sync of $xandikos_entries entries" \
  "http://127.0.0.1:$ours_port/user/contacts/addressbook/" \
  "http://127.0.0.1:$theirs_port/user/contacts/addressbook/" "$work/x"
start=$(now)
(cd "$work/x/desk" && "$program" --sync >/dev/null)
end=$(now)
echo "xandikos, second sync of $xandikos_entries entries with nothing new: $(seconds "$start" "$end") s"

# sabre/dav: 1 000 and 5 000 entries, each to a pair of empty servers; then
# the 5 000 with nothing new, ours and vdirsyncer's one after the other.
sabre_book() { echo "http://127.0.0.1:$1/remote.php/dav/addressbooks/alice/contacts/"; }
for count in 1000 5000; do
  mkdir -p "$work/s$count/ours" "$work/s$count/theirs"
  start_sabre "$work/s$count/ours"; helper_pids+=("$sabre_pid"); ours_port=$sabre_port
  start_sabre "$work/s$count/theirs"; helper_pids+=("$sabre_pid"); theirs_port=$sabre_port
  make_entries "$count" "$work/s$count"
  race "sabre/dav, first sync of $count entries" "$(sabre_book "$ours_port")" \
    "$(sabre_book "$theirs_port")" "$work/s$count"
done
start=$(now)
(cd "$work/s5000/desk" && "$program" --sync >/dev/null)
middle=$(now)
vdirsyncer sync >/dev/null 2>&1 || fail "vdirsyncer's second sync"
end=$(now)
ours_s=$(seconds "$start" "$middle") theirs_s=$(seconds "$middle" "$end")
echo "sabre/dav, second sync of 5 000 entries with nothing new: ours ${ours_s} s, vdirsyncer ${theirs_s} s, ratio $(ratio "$ours_s" "$theirs_s")"
