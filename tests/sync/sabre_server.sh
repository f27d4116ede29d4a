# A real sabre/dav for a test, laid out as Nextcloud lays it out: sourced,
# it gives
#   start_sabre DIR      starts one on a free loopback port with its SQLite
#                        database in DIR (user alice, password "secret",
#                        address book /remote.php/dav/addressbooks/alice/
#                        contacts/); sets sabre_port and sabre_pid and logs
#                        each request to DIR/sabre.log
# The caller stops it (kill "$sabre_pid") and gives `fail`, `free_port`
# and `wait_for_port`.
sabre_here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)

start_sabre() {
  local dir=$1
  sabre_port=$(free_port)
  python3 -c 'import sqlite3, sys; c = sqlite3.connect(sys.argv[1]); c.executescript(open(sys.argv[2]).read()); c.commit()' \
    "$dir/sabre.sqlite" "$sabre_here/sabre/make_db.sql" || fail "no sabre/dav database made"
  SABRE_DB="$dir/sabre.sqlite" php -S "127.0.0.1:$sabre_port" "$sabre_here/sabre/server.php" \
    >"$dir/sabre.log" 2>&1 &
  sabre_pid=$!
  wait_for_port "$sabre_port" "$sabre_pid"
}
