"""A hostile or broken call service, for the tests of what the client does against one.

It speaks just enough HTTP/1.1 and WebSocket on raw asyncio TLS streams to misbehave in ways a
web framework would not allow: endless or huge bodies, a byte or a header line at a time,
redirect loops, floods of WebSocket messages and server-sent events, repeated discovery
messages, close codes out of range, hrefs of the wrong scheme. Everything else (the documents,
the certificates) comes from the reference service's modules. It listens on 127.0.0.1 only, on
free ports, and counts what it saw (requests by kind, bytes it sent, subscribes, the client's
close code) in `counts`.

    service = HostileService("fallback-empty-polls", directory)
    service.start()          # in a thread of its own; service.url, service.ca
    ...
    service.stop()
    service.counts["poll"]

Run alone it prints {"url": ..., "ca": ...} and serves one scenario until killed:
    hostile_service.py SCENARIO
"""
import asyncio
import base64
import collections
import hashlib
import json
import os
import socket
import ssl
import struct
import sys
import tempfile
import threading
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)

import service_protocol as proto  # noqa: E402
import service_tls  # noqa: E402

SID = "S1"
COOKIE = "RMXSESSION"
WEBSOCKET_GUID = b"258EAFA5-E914-47DA-95CA-C5AB0DC85B11"
HEADER_LIMIT = 64 * 1024
BODY_LIMIT = 1024 * 1024
CHUNK = b"x" * 65536
# Discovery messages of a discovery flood, unless the service is given another count.
DISCOVERY_FLOOD = 50000

# What each scenario changes; the rest behaves as the reference service does.
SCENARIOS = {
    # The notification channel's fallback: polls answered 200 with an empty stream.
    "fallback-empty-polls": {"websocket": "refuse", "poll": "empty"},
    # Each poll sends the channel's discovery and ends.
    "fallback-discovery-then-close": {"websocket": "refuse", "poll": "discovery-then-close"},
    # Messages as fast as the connection takes them once the client is connected.
    "websocket-flood": {"websocket": "flood"},
    "sse-flood": {"websocket": "refuse", "poll": "flood"},
    # The channel's discovery sent again and again.
    "websocket-discovery-flood": {"websocket": "discovery-flood"},
    "sse-discovery-flood": {"websocket": "refuse", "poll": "discovery-flood"},
    # A line that never ends.
    "sse-long-line": {"websocket": "refuse", "poll": "long-line"},
    # Resource discovery answered badly.
    "endless-discovery-body": {"discovery": "endless"},
    "big-document": {"discovery": "big"},
    "slow-body": {"discovery": "slow-body"},
    "slow-headers": {"discovery": "slow-headers"},
    "malformed-document": {"discovery": "malformed"},
    "wrong-types-document": {"discovery": "wrong-types"},
    "redirect-loop": {"discovery": "redirect-loop"},
    "https-to-http-redirect": {"discovery": "redirect-to-http"},
    "http-services-href": {"hrefs": "http-services"},
    "unusable-websocket-href": {"hrefs": "ftp-websocket"},
    # The TLS handshake.
    "client-certificate-required": {"tls": "client-certificate"},
    "self-signed-websocket": {"hrefs": "self-signed-websocket"},
    # Close frames with codes no endpoint may send.
    "close-code-5000": {"websocket": "close-5000"},
    "close-code-65535": {"websocket": "close-65535"},
}


class Request:
    def __init__(self, method, path, headers, body):
        self.method = method
        self.path = path
        self.headers = headers
        self.body = body

    def cookie(self):
        for part in self.headers.get("cookie", "").split(";"):
            name, _, value = part.strip().partition("=")
            if name == COOKIE:
                return value
        return None


async def read_request(reader):
    """The next request of a connection, or None when it ended."""
    try:
        head = await reader.readuntil(b"\r\n\r\n")
    except (asyncio.IncompleteReadError, asyncio.LimitOverrunError, ConnectionError, ssl.SSLError):
        return None
    lines = head.decode("latin-1").split("\r\n")
    parts = lines[0].split(" ")
    if len(parts) < 2:
        return None
    headers = {}
    for line in lines[1:]:
        name, _, value = line.partition(":")
        if name:
            headers[name.strip().lower()] = value.strip()
    length = int(headers.get("content-length", "0") or 0)
    if length > BODY_LIMIT:
        return None
    body = await reader.readexactly(length) if length else b""
    return Request(parts[0], parts[1], headers, body)


def response_head(status, headers, reason="OK"):
    lines = [f"HTTP/1.1 {status} {reason}"] + [f"{name}: {value}" for name, value in headers]
    return ("\r\n".join(lines) + "\r\n\r\n").encode()


def document(status, media_type, value, extra=()):
    body = (value if isinstance(value, str) else proto.compact(value)).encode()
    return response_head(status, [("Content-Type", media_type), ("Content-Length", len(body)), *extra]) + body


def empty(status):
    return response_head(status, [("Content-Length", 0)])


def event(kind, message):
    data = proto.compact(message) if message is not None else ""
    return f"event: {kind}\ndata: {data}\n\n".encode()


def frame(opcode, payload):
    """A server's WebSocket frame (never masked)."""
    length = len(payload)
    if length < 126:
        header = struct.pack("!BB", 0x80 | opcode, length)
    elif length < 65536:
        header = struct.pack("!BBH", 0x80 | opcode, 126, length)
    else:
        header = struct.pack("!BBQ", 0x80 | opcode, 127, length)
    return header + payload


async def read_frame(reader):
    """(opcode, payload) of the client's next frame; None when the connection ended."""
    try:
        first, second = await reader.readexactly(2)
        length = second & 0x7F
        if length == 126:
            (length,) = struct.unpack("!H", await reader.readexactly(2))
        elif length == 127:
            (length,) = struct.unpack("!Q", await reader.readexactly(8))
        mask = await reader.readexactly(4) if second & 0x80 else b"\0\0\0\0"
        payload = bytearray(await reader.readexactly(length))
    except (asyncio.IncompleteReadError, ConnectionError, ssl.SSLError):
        return None
    for i in range(len(payload)):
        payload[i] ^= mask[i % 4]
    return first & 0x0F, bytes(payload)


class HostileService:
    def __init__(self, scenario, directory, ping_delay=20, discovery_flood=DISCOVERY_FLOOD):
        if scenario not in SCENARIOS:
            raise ValueError(f"unknown scenario {scenario}: one of {' '.join(SCENARIOS)}")
        self.scenario = scenario
        self.behaviour = SCENARIOS[scenario]
        self.directory = directory
        self.ping_delay = ping_delay
        self.discovery_flood = discovery_flood
        self.counts = collections.Counter()
        self.close_codes = []
        self.base = None
        self.ca = None
        self.plain_port = None
        self.other_port = None
        self.loop = None
        self.thread = None
        self.ready = threading.Event()
        self.stopping = None
        self.servers = []
        self.tasks = set()

    # ---- Life ----

    @property
    def url(self):
        return f"https://{self.base}/rmx/discovery"

    def start(self):
        self.ca = service_tls.make_certificates(self.directory)
        self.thread = threading.Thread(target=self._run, name="hostile-service", daemon=True)
        self.thread.start()
        if not self.ready.wait(20):
            raise RuntimeError("the hostile service did not start")
        return self

    def stop(self):
        if self.loop and self.stopping:
            self.loop.call_soon_threadsafe(self.stopping.set)
        if self.thread:
            self.thread.join(10)

    def __enter__(self):
        return self.start()

    def __exit__(self, *exception):
        self.stop()
        return False

    def _run(self):
        asyncio.run(self._serve())

    async def _serve(self):
        self.loop = asyncio.get_running_loop()
        self.stopping = asyncio.Event()
        context = service_tls.server_context(self.directory)
        if self.behaviour.get("tls") == "client-certificate":
            context.verify_mode = ssl.CERT_REQUIRED
            context.load_verify_locations(self.ca)
        main = await self._listen(self._connection, context)
        self.base = f"127.0.0.1:{main}"
        self.plain_port = await self._listen(self._plain_connection, None)
        if self.behaviour.get("hrefs") == "self-signed-websocket":
            self.other_port = await self._listen(self._connection, self._self_signed_context())
        self.ready.set()
        await self.stopping.wait()
        for server in self.servers:
            server.close()
        for task in list(self.tasks):
            task.cancel()
        await asyncio.gather(*self.tasks, return_exceptions=True)

    async def _listen(self, handler, context):
        listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        listener.bind(("127.0.0.1", 0))
        server = await asyncio.start_server(lambda r, w: self._track(handler(r, w)), sock=listener, ssl=context,
                                            limit=HEADER_LIMIT)
        self.servers.append(server)
        return listener.getsockname()[1]

    def _track(self, coroutine):
        task = asyncio.ensure_future(coroutine)
        self.tasks.add(task)
        task.add_done_callback(self.tasks.discard)
        return task

    def _self_signed_context(self):
        certificate, key = service_tls.make_self_signed(self.directory)
        context = ssl.create_default_context(ssl.Purpose.CLIENT_AUTH)
        context.load_cert_chain(certificate, key)
        return context

    # ---- Connections ----

    async def _plain_connection(self, reader, writer):
        """Nothing may arrive here: the client is sent to plain http only by hostile answers."""
        self.counts["plain-http"] += 1
        writer.close()

    async def _send(self, writer, data):
        if writer.is_closing():
            raise ConnectionResetError("the client closed the connection")
        writer.write(data)
        await writer.drain()
        # A lost connection is noticed on a later turn of the loop: take one.
        await asyncio.sleep(0)
        self.counts["bytes-sent"] += len(data)

    async def _connection(self, reader, writer):
        try:
            while not self.stopping.is_set():
                request = await read_request(reader)
                if request is None:
                    break
                if not await self._dispatch(request, reader, writer):
                    break
        except (ConnectionError, ssl.SSLError, asyncio.IncompleteReadError):
            pass
        finally:
            writer.close()

    async def _dispatch(self, request, reader, writer):
        """Answers one request; False when the connection is over."""
        path = request.path.split("?")[0]
        rmx = f"/rmx/s/{SID}"
        if path == "/rmx/discovery":
            self.counts["discovery"] += 1
            return await self._discovery(writer)
        if path == f"{rmx}/services" and request.method == "POST":
            self.counts["activation"] += 1
            await self._send(writer, empty(204))
            return True
        if path == f"{rmx}/calls":
            self.counts["calls"] += 1
            await self._send(writer, document(200, proto.CALLS, {"calls": []}))
            return True
        if path == f"{rmx}/refresh":
            self.counts["refresh"] += 1
            await self._send(writer, empty(204))
            return True
        if path == rmx and request.method == "DELETE":
            self.counts["terminate"] += 1
            await self._send(writer, empty(204))
            return True
        if path == f"/notify/{SID}/ws":
            self.counts["websocket"] += 1
            return await self._websocket(request, reader, writer)
        if path == f"/notify/{SID}/sse" and request.method == "GET":
            self.counts["poll"] += 1
            return await self._poll(writer)
        if path in (f"/notify/{SID}/sse", f"/notify/{SID}/cmd") and request.method == "POST":
            self.counts["command"] += 1
            answer = self._channel_answer(request.body)
            await self._send(writer, document(200, proto.NOTIFICATION_RESULT, answer or {}))
            return True
        self.counts["unknown"] += 1
        await self._send(writer, document(404, proto.ERROR, proto.error_document(404, "No such resource")))
        return True

    # ---- Resource discovery ----

    def _resources(self):
        resources = proto.resources(self.base, SID, 180)
        hrefs = self.behaviour.get("hrefs")
        if hrefs == "http-services":
            resources["resources"][1]["serviceReference"]["href"] = f"http://127.0.0.1:{self.plain_port}/services"
        elif hrefs == "ftp-websocket":
            resources["notificationService"]["websocket"]["href"] = f"ftp://{self.base}/notify/{SID}/ws"
        elif hrefs == "self-signed-websocket":
            resources["notificationService"]["websocket"]["href"] = f"wss://127.0.0.1:{self.other_port}/notify/{SID}/ws"
        return resources

    async def _discovery(self, writer):
        kind = self.behaviour.get("discovery")
        cookie = ("Set-Cookie", f"{COOKIE}={SID}; Path=/; Secure; HttpOnly")
        if kind is None:
            await self._send(writer, document(200, proto.RESOURCES, self._resources(), [cookie]))
            return True
        if kind == "malformed":
            await self._send(writer, document(200, proto.RESOURCES, '{"resources": [{"name": "calls", '))
            return True
        if kind == "wrong-types":
            # JSON, with every member of a type other than the one it has.
            wrong = {"resources": {"name": "calls"}, "notificationService": ["wss://x"],
                     "sessionManagement": {"href": 7, "timeout": "180", "username": []},
                     "clientManagement": "none"}
            await self._send(writer, document(200, proto.RESOURCES, wrong, [cookie]))
            return True
        if kind == "redirect-loop":
            await self._send(writer, response_head(302, [("Location", "/rmx/discovery"), ("Content-Length", 0)],
                                                   "Found"))
            return True
        if kind == "redirect-to-http":
            location = f"http://127.0.0.1:{self.plain_port}/rmx/discovery"
            await self._send(writer, response_head(302, [("Location", location), ("Content-Length", 0)], "Found"))
            return True
        if kind == "endless":
            await self._send(writer, response_head(200, [("Content-Type", proto.RESOURCES),
                                                         ("Transfer-Encoding", "chunked")]))
            chunk = b"%x\r\n%s\r\n" % (len(CHUNK), CHUNK)
            while not self.stopping.is_set():
                await self._send(writer, chunk)
            return False
        if kind == "big":
            size = 50 * 1000 * 1000
            await self._send(writer, response_head(200, [("Content-Type", proto.RESOURCES), ("Content-Length", size)]))
            sent = 0
            while sent < size and not self.stopping.is_set():
                await self._send(writer, CHUNK)
                sent += len(CHUNK)
            return False
        if kind == "slow-body":
            body = proto.compact(self._resources()).encode()
            await self._send(writer, response_head(200, [("Content-Type", proto.RESOURCES),
                                                         ("Content-Length", len(body))]))
            for byte in body:
                await self._send(writer, bytes([byte]))
                await asyncio.sleep(0.5)
            return False
        if kind == "slow-headers":
            await self._send(writer, b"HTTP/1.1 200 OK\r\n")
            while not self.stopping.is_set():
                await asyncio.sleep(0.5)
                await self._send(writer, b"X-Wait: a while\r\n")
            return False
        raise ValueError(kind)

    # ---- The notification channel ----

    def _channel_answer(self, text):
        """The answer to a client message: "subscribed" to a subscribe, nothing to anything else."""
        try:
            envelope = json.loads(text)
        except ValueError:
            return None
        if not isinstance(envelope, dict) or "subscribe" not in envelope:
            return None
        self.counts["subscribe"] += 1
        request_id = envelope["subscribe"].get("requestId", "") if isinstance(envelope["subscribe"], dict) else ""
        return proto.results("subscribed", request_id, f"https://{self.base}/rmx/s/{SID}/calls")

    def _discovery_message(self):
        return proto.discovery(self.base, SID, self.ping_delay, 180)

    async def _poll(self, writer):
        kind = self.behaviour.get("poll")
        if kind == "empty":
            await self._send(writer, response_head(200, [("Content-Type", proto.EVENT_STREAM),
                                                         ("Content-Length", 0)]))
            return True
        await self._send(writer, response_head(200, [("Content-Type", proto.EVENT_STREAM),
                                                     ("Cache-Control", "no-cache"),
                                                     ("Transfer-Encoding", "chunked")]))

        async def chunk(data):
            await self._send(writer, b"%x\r\n%s\r\n" % (len(data), data))

        if kind == "long-line":
            await chunk(b"data: ")
            while not self.stopping.is_set():
                await chunk(CHUNK)
            return False
        discovery = event(proto.SSE_NOTIFICATION, self._discovery_message())
        if kind == "discovery-flood":
            batch = discovery * 500
            for _ in range(max(self.discovery_flood // 500, 1)):
                await chunk(batch)
            await self._hold(lambda: chunk(event(proto.SSE_PING, None)))
            return False
        await chunk(discovery)
        if kind == "discovery-then-close":
            await self._send(writer, b"0\r\n\r\n")
            return True
        if kind == "flood":
            await self._wait_for("activation")
            batch = event(proto.SSE_PING, None) * 4096
            while not self.stopping.is_set():
                await chunk(batch)
            return False
        await self._hold(lambda: chunk(event(proto.SSE_PING, None)))
        return False

    async def _hold(self, ping):
        while not self.stopping.is_set():
            await asyncio.sleep(min(self.ping_delay, 1))
            await ping()

    async def _wait_for(self, name):
        while not self.counts[name] and not self.stopping.is_set():
            await asyncio.sleep(0.05)

    async def _websocket(self, request, reader, writer):
        kind = self.behaviour.get("websocket")
        key = request.headers.get("sec-websocket-key")
        if kind == "refuse" or not key:
            await self._send(writer, document(503, proto.ERROR, proto.error_document(503, "No WebSocket here")))
            return True
        accept = base64.b64encode(hashlib.sha1(key.encode() + WEBSOCKET_GUID).digest()).decode()
        await self._send(writer, response_head(101, [("Upgrade", "websocket"), ("Connection", "Upgrade"),
                                                     ("Sec-WebSocket-Accept", accept)], "Switching Protocols"))
        discovery = frame(0x1, proto.compact(self._discovery_message()).encode())
        if kind == "discovery-flood":
            await self._send(writer, discovery * self.discovery_flood)
        else:
            await self._send(writer, discovery)
        flood = None
        if kind == "flood":
            flood = self._track(self._websocket_flood(writer))
        try:
            await self._websocket_reader(kind, reader, writer)
        finally:
            if flood:
                flood.cancel()
        return False

    async def _websocket_flood(self, writer):
        await self._wait_for("activation")
        message = frame(0x1, proto.compact(proto.telephony(f"https://{self.base}/rmx/s/{SID}/calls", "C-unknown",
                                                            "callRinging", {"action": "RINGING"})).encode())
        batch = message * 256
        try:
            while not self.stopping.is_set():
                await self._send(writer, batch)
        except (ConnectionError, ssl.SSLError):
            pass

    async def _websocket_reader(self, kind, reader, writer):
        while not self.stopping.is_set():
            received = await read_frame(reader)
            if received is None:
                return
            opcode, payload = received
            if opcode == 0x8:
                code = struct.unpack("!H", payload[:2])[0] if len(payload) >= 2 else None
                self.close_codes.append(code)
                if kind not in ("close-5000", "close-65535"):
                    await self._send(writer, frame(0x8, payload[:2]))
                return
            if opcode == 0x9:
                await self._send(writer, frame(0xA, payload))
                continue
            if opcode != 0x1:
                continue
            answer = self._channel_answer(payload.decode("utf-8", errors="replace"))
            if answer is not None:
                await self._send(writer, frame(0x1, proto.compact(answer).encode()))
            if kind in ("close-5000", "close-65535") and answer is not None:
                await self._wait_for("activation")
                await asyncio.sleep(0.3)
                code = 5000 if kind == "close-5000" else 65535
                await self._send(writer, frame(0x8, struct.pack("!H", code) + b"out of range"))


def main(argv):
    if len(argv) != 1 or argv[0] not in SCENARIOS:
        print("usage: hostile_service.py SCENARIO\nscenarios: " + " ".join(SCENARIOS), file=sys.stderr)
        return 2
    with tempfile.TemporaryDirectory(prefix="hostile-service-") as directory:
        service = HostileService(argv[0], directory).start()
        print(json.dumps({"url": service.url, "ca": service.ca}), flush=True)
        try:
            while True:
                time.sleep(1)
                print(json.dumps(dict(service.counts)), file=sys.stderr, flush=True)
        except KeyboardInterrupt:
            service.stop()
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
