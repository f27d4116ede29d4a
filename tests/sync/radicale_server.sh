# A real Radicale for a test: sourced, it gives
#   start_radicale DIR   starts one on a free loopback port with its storage
#                        and users (alice, password "secret") in DIR; sets
#                        radicale_port and radicale_pid
#   make_book URL        makes an address book of alice's at URL
#   put_card URL TEXT    puts the vCard TEXT at URL as alice
# The caller stops it (kill "$radicale_pid") and gives `fail` and `free_port`.

start_radicale() {
  local dir=$1
  radicale_port=$(free_port)
  printf 'alice:secret\n' >"$dir/users"
  radicale --server-hosts "127.0.0.1:$radicale_port" \
    --storage-filesystem-folder "$dir/storage" --auth-type htpasswd \
    --auth-htpasswd-filename "$dir/users" --auth-htpasswd-encryption plain \
    --rights-type owner_only --logging-level info >"$dir/server.log" 2>&1 &
  radicale_pid=$!
  for _ in $(seq 100); do
    curl -s -o /dev/null "http://127.0.0.1:$radicale_port/" && return 0
    sleep 0.1
  done
  fail "Radicale did not start: $(cat "$dir/server.log")"
}

make_book() {
  curl -sf -u alice:secret -X MKCOL "$1" -H 'Content-Type: application/xml' --data-binary \
  '<?xml version="1.0" encoding="utf-8"?><D:mkcol xmlns:D="DAV:" xmlns:C="urn:ietf:params:xml:ns:carddav"><D:set><D:prop><D:resourcetype><D:collection/><C:addressbook/></D:resourcetype></D:prop></D:set></D:mkcol>' \
    >/dev/null
}

put_card() {
  curl -sf -u alice:secret -X PUT "$1" -H 'Content-Type: text/vcard' --data-binary "$2" >/dev/null
}
