# A real Radicale for a test: sourced, it gives
#   start_radicale DIR [https]
#                        starts one on a free loopback port with its storage
#                        and users (alice, password "secret") in DIR; sets
#                        radicale_port and radicale_pid. With https, over TLS
#                        with a certificate for 127.0.0.1 made for it,
#                        DIR/cert.pem, which no system trusts
#   make_book URL [USER:PASSWORD]
#                        makes an address book at URL, as alice or USER
#   put_card URL TEXT    puts the vCard TEXT at URL as alice
# The caller stops it (kill "$radicale_pid") and gives `fail`, `free_port`
# and `wait_for_port`.

radicale_curl=(curl)
start_radicale() {
  local dir=$1 scheme=http tls=()
  radicale_port=$(free_port)
  printf 'alice:secret\n' >"$dir/users"
  if [ "${2:-}" = https ]; then
    scheme=https
    openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj /CN=127.0.0.1 \
      -addext subjectAltName=IP:127.0.0.1 -keyout "$dir/key.pem" -out "$dir/cert.pem" 2>/dev/null ||
      fail "no certificate made"
    tls=(--server-ssl True --server-certificate "$dir/cert.pem" --server-key "$dir/key.pem")
    radicale_curl=(curl --cacert "$dir/cert.pem")
  fi
  radicale "${tls[@]}" --server-hosts "127.0.0.1:$radicale_port" \
    --storage-filesystem-folder "$dir/storage" --auth-type htpasswd \
    --auth-htpasswd-filename "$dir/users" --auth-htpasswd-encryption plain \
    --rights-type owner_only --logging-level info >"$dir/server.log" 2>&1 &
  radicale_pid=$!
  wait_for_port "$radicale_port" "$radicale_pid"
}

make_book() {
  "${radicale_curl[@]}" -sf -u "${2:-alice:secret}" -X MKCOL "$1" -H 'Content-Type: application/xml' --data-binary \
  '<?xml version="1.0" encoding="utf-8"?><D:mkcol xmlns:D="DAV:" xmlns:C="urn:ietf:params:xml:ns:carddav"><D:set><D:prop><D:resourcetype><D:collection/><C:addressbook/></D:resourcetype></D:prop></D:set></D:mkcol>' \
    >/dev/null
}

put_card() {
  "${radicale_curl[@]}" -sf -u alice:secret -X PUT "$1" -H 'Content-Type: text/vcard' --data-binary "$2" >/dev/null
}
