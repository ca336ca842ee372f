#!/usr/bin/env python3
"""A rexec server for scale_bench --poll: accepts on each address given,
reads the request (four NUL-terminated items), answers with the NUL of
success and, when the command is "ready", one byte of output, and then
keeps the connection open until the client closes it.
   scale_server.py PORT READYFILE ADDRESS...   (writes READYFILE once listening)"""
import selectors
import socket
import sys

port, ready_file, addresses = int(sys.argv[1]), sys.argv[2], sys.argv[3:]
selector = selectors.DefaultSelector()
for address in addresses:
    listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    listener.bind((address, port))
    listener.listen(4096)
    listener.setblocking(False)
    selector.register(listener, selectors.EVENT_READ, None)
with open(ready_file, "w") as f:
    f.write("listening\n")

requests = {}
while True:
    for key, _ in selector.select():
        s = key.fileobj
        if key.data is None:
            try:
                connection, _ = s.accept()
            except BlockingIOError:
                continue
            connection.setblocking(False)
            requests[connection] = b""
            selector.register(connection, selectors.EVENT_READ, "client")
            continue
        try:
            data = s.recv(4096)
        except (BlockingIOError, ConnectionResetError):
            data = b"" if not isinstance(sys.exc_info()[1], BlockingIOError) else None
        if data is None:
            continue
        if not data:
            selector.unregister(s)
            requests.pop(s, None)
            s.close()
            continue
        if s in requests:
            requests[s] += data
            if requests[s].count(b"\0") >= 4:
                command = requests.pop(s).split(b"\0")[3]
                s.send(b"\0x" if command == b"ready" else b"\0")
