#!/usr/bin/python3
"""An address book with nothing new: every sync-collection REPORT is
answered with no change and a new token. Prints its port, then serves.

    no_change_server.py
"""
import http.server
import sys

BODY = (b'<?xml version="1.0" encoding="utf-8"?><D:multistatus xmlns:D="DAV:">'
        b'<D:sync-token>http://bench/token-next</D:sync-token></D:multistatus>')


class Handler(http.server.BaseHTTPRequestHandler):
    def do_REPORT(self):
        self.rfile.read(int(self.headers.get("Content-Length", 0)))
        self.send_response(207)
        self.send_header("Content-Type", "application/xml; charset=utf-8")
        self.send_header("Content-Length", str(len(BODY)))
        self.end_headers()
        self.wfile.write(BODY)

    def log_message(self, *args):
        pass


server = http.server.HTTPServer(("127.0.0.1", 0), Handler)
print(server.server_address[1], flush=True)
server.serve_forever()
