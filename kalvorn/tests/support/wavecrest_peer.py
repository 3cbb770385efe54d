#!/usr/bin/python3
"""The broken WebSocket servers of the Wavecrest client's tests, on 127.0.0.1:
a scripted server of the standard library that misbehaves as a case asks, the
case named by the request path "/<case>". Each connection
logs one JSON line to --log when it ends: the case, the requests' Authorization
values and the client's frames (opcode, close code and reason, payload hex).
"""
import argparse
import base64
import hashlib
import json
import select
import socket
import socketserver
import struct
import sys
import threading

GUID = b"258EAFA5-E914-47DA-95CA-C5AB0DC85B11"


def frame(opcode, payload=b"", fin=True, rsv=0, masked=False, length=None, form=None):
    """A server frame; form 126 or 127 writes the length in that form whatever its size."""
    head = bytes([(0x80 if fin else 0) | (rsv << 4) | opcode])
    size = len(payload) if length is None else length
    mask_bit = 0x80 if masked else 0
    form = form or (size if size < 126 else 126 if size < 65536 else 127)
    if form < 126:
        head += bytes([mask_bit | size])
    elif form == 126:
        head += bytes([mask_bit | 126]) + struct.pack("!H", size)
    else:
        head += bytes([mask_bit | 127]) + struct.pack("!Q", size)
    if masked:
        key = b"\x01\x02\x03\x04"
        payload = bytes(b ^ key[i % 4] for i, b in enumerate(payload))
        head += key
    return head + payload


def close(code, reason=b""):
    return frame(8, struct.pack("!H", code) + reason)


CLOSE_1000 = close(1000)
TEXT_UTF8 = "κόσμε".encode()  # 2-byte characters: split at byte 3 lands inside one

# Each case: a list of steps. ("send", bytes) sends; ("expect", opcode) waits for a frame of the
# client with that opcode; ("flood", size, count[, opcode]) sends fragments of a never-ending
# message (binary unless an opcode is given) until the client's close arrives; ("answer-close",)
# waits for the client's close and sends it back. Once the steps are done the server reads until
# the client closes or ends the connection; the client's close is otherwise never answered.
CASES = {
    # RFC 6455 5.7 examples
    "hello": [("send", bytes.fromhex("810548656c6c6f")), ("send", CLOSE_1000)],
    "hello-fragmented": [("send", bytes.fromhex("010348656c")), ("send", bytes.fromhex("80026c6f")),
                         ("send", CLOSE_1000)],
    "ping-hello": [("send", bytes.fromhex("890548656c6c6f")), ("expect", 10), ("send", CLOSE_1000)],
    "binary-256": [("send", bytes.fromhex("827e0100") + bytes(range(256))), ("send", CLOSE_1000)],
    "binary-65536": [("send", bytes.fromhex("827f0000000000010000") + bytes(i % 251 for i in range(65536))),
                     ("send", CLOSE_1000)],
    # pings and pongs
    "ping-125": [("send", frame(9, b"p" * 125)), ("expect", 10), ("send", CLOSE_1000)],
    "ping-126": [("send", frame(9, b"p" * 126))],
    "ping-fragmented": [("send", frame(9, b"ping", fin=False))],
    "pong-unsolicited": [("send", frame(10, b"pong")), ("send", frame(1, b"after")), ("send", CLOSE_1000)],
    "ping-between-fragments": [("send", frame(1, b"frag", fin=False)), ("send", frame(9, b"mid")),
                               ("expect", 10), ("send", frame(0, b"ment")), ("send", CLOSE_1000)],
    # reserved bits
    "rsv1": [("send", frame(1, b"x", rsv=4))],
    "rsv2": [("send", frame(1, b"x", rsv=2))],
    "rsv3-ping": [("send", frame(9, b"x", rsv=1))],
    # opcodes
    "opcode-3": [("send", frame(3, b"x"))],
    "opcode-11": [("send", frame(11, b"x"))],
    "masked": [("send", frame(1, b"masked", masked=True))],
    # fragmentation
    "continuation-first": [("send", frame(0, b"x"))],
    "text-inside-message": [("send", frame(1, b"a", fin=False)), ("send", frame(1, b"b"))],
    "empty-fragments": [("send", frame(1, b"", fin=False)), ("send", frame(0, b"ab", fin=False)),
                        ("send", frame(0, b"")), ("send", CLOSE_1000)],
    # UTF-8
    "utf8-split": [("send", frame(1, TEXT_UTF8[:3], fin=False)), ("send", frame(0, TEXT_UTF8[3:])),
                   ("send", CLOSE_1000)],
    "utf8-invalid-first-fragment": [("send", frame(1, b"ok\xff", fin=False))],
    "utf8-invalid-across-fragments": [("send", frame(1, b"a\xf4", fin=False)), ("send", frame(0, b"\x90\x80\x80"))],
    "utf8-overlong": [("send", frame(1, b"\xc0\x80"))],
    "utf8-surrogate": [("send", frame(1, b"\xed\xa0\x80"))],
    "utf8-truncated-end": [("send", frame(1, b"ab\xe2\x82"))],
    # close frames
    "close-empty": [("send", frame(8))],
    "close-one-byte": [("send", frame(8, b"\x03"))],
    "close-reason-invalid": [("send", close(1000, b"\xff"))],
    "close-125": [("send", close(1000, b"r" * 123))],
    "close-126": [("send", close(1000, b"r" * 124))],
    # lengths: the fewest bytes, never an extended one on a control frame, no top bit
    "text-126": [("send", frame(1, b"t" * 126)), ("send", CLOSE_1000)],
    "length-16-bit-for-125": [("send", frame(1, b"s" * 125, form=126))],
    "length-64-bit-for-65535": [("send", frame(2, b"s" * 65535, form=127))],
    "ping-16-bit-length": [("send", frame(9, b"ping", form=126))],
    "close-64-bit-length": [("send", frame(8, struct.pack("!H", 1000), form=127))],
    "length-top-bit": [("send", frame(2, b"x" * 16, length=(1 << 63) | 16))],
    # the client's limits
    "huge-announced": [("send", frame(2, b"x" * 16, length=1 << 40))],
    "flood": [("flood", 256 * 1024, 64)],
    "flood-text": [("flood", 256 * 1024, 64, 1)],
    "no-close-answer": [("send", frame(1, b"then silent")), ("silent",)],
}
for code in (999, 1004, 1005, 1006, 1012, 1015, 2999, 5000, 1003, 1007, 1011, 3000, 4999):
    CASES["close-%d" % code] = [("send", close(code))]
# The client closes (with the code of the case's name) once it has the text.
for code in (999, 1001, 1004, 1005, 1006, 1012, 1015, 2999, 4999, 5000, 65535):
    CASES["client-close-%d" % code] = [("send", frame(1, b"ready")), ("answer-close",)]

# The opening handshake's answer by case: its status, and fields in place of the right ones
# (None leaves a field out); "status-<code>" answers with that status.
ANSWERS = {
    # The lowest failure status, with an empty accept key: the status decides.
    "status-400": {"Sec-WebSocket-Accept": ""},
    "bad-accept": {"Sec-WebSocket-Accept": base64.b64encode(b"x" * 20).decode()},
    "accept-missing": {"Sec-WebSocket-Accept": None},
    "protocol-unrequested": {"Sec-WebSocket-Protocol": "chat"},
    "extension-unoffered": {"Sec-WebSocket-Extensions": "permessage-deflate"},
    "upgrade-missing": {"Upgrade": None},
    "upgrade-other": {"Upgrade": "h2c"},
    "upgrade-any-case": {"Upgrade": "WebSocket"},
    "connection-missing": {"Connection": None},
    "connection-other": {"Connection": "keep-alive"},
    "connection-token-list": {"Connection": "keep-alive, upgrade"},
}


def read_exact(conn, count):
    data = b""
    while len(data) < count:
        chunk = conn.recv(count - len(data))
        if not chunk:
            raise EOFError
        data += chunk
    return data


def read_frame(conn):
    head = read_exact(conn, 2)
    length = head[1] & 0x7F
    if length == 126:
        length = struct.unpack("!H", read_exact(conn, 2))[0]
    elif length == 127:
        length = struct.unpack("!Q", read_exact(conn, 8))[0]
    key = read_exact(conn, 4) if head[1] & 0x80 else b"\0\0\0\0"
    payload = bytes(b ^ key[i % 4] for i, b in enumerate(read_exact(conn, length)))
    entry = {"opcode": head[0] & 0x0F, "fin": bool(head[0] & 0x80), "masked": bool(head[1] & 0x80),
             "length": length}
    if entry["opcode"] == 8 and len(payload) >= 2:
        entry["code"] = struct.unpack("!H", payload[:2])[0]
        entry["reason"] = payload[2:].decode("utf-8", "replace")
    elif entry["opcode"] in (9, 10):
        entry["payload"] = payload.hex()
    return entry


def read_request(conn):
    data = b""
    while b"\r\n\r\n" not in data:
        chunk = conn.recv(1)
        if not chunk:
            raise EOFError
        data += chunk
    lines = data.decode("latin-1").split("\r\n")
    headers = {}
    for line in lines[1:]:
        name, _, value = line.partition(":")
        if name:
            headers[name.strip().lower()] = value.strip()
    return lines[0].split(" ")[1], headers


class RawHandler(socketserver.BaseRequestHandler):
    def handle(self):
        conn = self.request
        conn.settimeout(30)
        record = {"case": None, "authorization": [], "frames": []}
        try:
            self.serve(conn, record)
        except (EOFError, OSError, ValueError):
            pass
        finally:
            with self.server.lock, open(self.server.log, "a") as log:
                log.write(json.dumps(record) + "\n")
            conn.close()

    def serve(self, conn, record):
        path, headers = read_request(conn)
        case = path.lstrip("/")
        record["case"] = case
        accept = base64.b64encode(hashlib.sha1(headers["sec-websocket-key"].encode() + GUID).digest()).decode()
        status = "101 Switching Protocols"
        fields = {"Upgrade": "websocket", "Connection": "Upgrade", "Sec-WebSocket-Accept": accept}
        fields.update(ANSWERS.get(case, {}))
        if case.startswith("auth-"):
            wanted = int(case.split("-")[1])
            while len(record["authorization"]) < wanted:
                conn.sendall(b'HTTP/1.1 401 Unauthorized\r\nWWW-Authenticate: Basic realm="kit"\r\n'
                             b"Content-Length: 0\r\n\r\n")
                _, headers = read_request(conn)
                record["authorization"].append(headers.get("authorization"))
                if headers["sec-websocket-key"] != record.setdefault("key", headers["sec-websocket-key"]):
                    record["key_changed"] = True
        elif case == "header-endless":
            conn.sendall(b"HTTP/1.1 101 Switching Protocols\r\nX-Filler: " + b"a" * 70000)
            while conn.recv(65536):
                pass
            return
        elif case.startswith("status-"):
            status = case.split("-")[1] + " Not Switching"
        lines = ["HTTP/1.1 " + status] + ["%s: %s" % field for field in fields.items() if field[1] is not None]
        conn.sendall(("\r\n".join(lines) + "\r\n\r\n").encode())
        if not status.startswith("101"):
            return
        steps = CASES.get(case, [("send", CLOSE_1000)])
        for step in steps:
            if step[0] == "send":
                conn.sendall(step[1])
            elif step[0] == "expect":
                while True:
                    entry = read_frame(conn)
                    record["frames"].append(entry)
                    if entry["opcode"] == step[1]:
                        break
            elif step[0] == "flood":
                # Stops sending as soon as the client says something (its close).
                first = step[3] if len(step) > 3 else 2
                pending = b"".join(frame(first if index == 0 else 0, b"f" * step[1], fin=False)
                                   for index in range(step[2]))
                while pending:
                    readable, writable, _ = select.select([conn], [conn], [], 30)
                    if readable or not writable:
                        break
                    try:
                        pending = pending[conn.send(pending[:65536]):]
                    except OSError:
                        # The client has ended the connection: what it said before still waits to be read.
                        break
            elif step[0] == "silent":
                record["silent"] = True
            elif step[0] == "answer-close":
                while True:
                    entry = read_frame(conn)
                    record["frames"].append(entry)
                    if entry["opcode"] == 8:
                        conn.sendall(close(entry["code"]) if "code" in entry else frame(8))
                        while conn.recv(65536):
                            pass
                        return
        while True:
            entry = read_frame(conn)
            record["frames"].append(entry)
            if entry["opcode"] == 8 and not record.get("silent"):
                # Drains until the client ends the connection.
                while conn.recv(65536):
                    pass
                return


class RawServer(socketserver.ThreadingMixIn, socketserver.TCPServer):
    allow_reuse_address = True
    daemon_threads = True


def run_raw(args):
    server = RawServer(("127.0.0.1", args.port), RawHandler)
    server.lock = threading.Lock()
    server.log = args.log
    threading.Timer(args.lifetime, server.shutdown).start()
    server.serve_forever()


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--port", type=int, required=True)
    parser.add_argument("--log", required=True)
    parser.add_argument("--lifetime", type=float, default=120)
    args = parser.parse_args()
    try:
        run_raw(args)
    except KeyboardInterrupt:
        pass
    return 0


if __name__ == "__main__":
    sys.exit(main())
