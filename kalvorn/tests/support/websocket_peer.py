#!/usr/bin/python3
"""The WebSocket peer of the tests, on 127.0.0.1.

Ordinary modes run Debian's python3-websockets server; the "raw-*" modes are a
small scripted server of the standard library for what a conformant server
will not do. Every opening request is logged as one JSON line. The peer ends
itself after --lifetime seconds.

Modes:
  echo        echoes each message with its type; text commands:
              "fragment:<n>:<size>" sends a text message of <size> bytes in <n> fragments,
              "big:<size>:text|binary" sends a message of <size> bytes,
              "flood:<n>:<size>" sends <n> text messages "<i>:" and <size> bytes, as fast as it can,
              "close:<code>:<reason>" closes with that code,
              "ping:<payload>" pings and, once the pong came, sends "pong:<payload>"
  redirect    answers "/start" with 302 to "/target" and a cookie; echoes there
  auth        answers 401 with "WWW-Authenticate: Basic realm=..." unless the
              request's X-Authorization is --expect; then echoes
  raw-silent  completes the handshake, then never answers a ping or a close; logs each frame
              it receives as "frame <opcode name>" on standard error
  raw-drop    completes the handshake, then ends the TCP connection without a close frame
  raw-bad     completes the handshake, sends a frame with a reserved bit, then stays silent
  raw-huge    completes the handshake, then announces a frame of 2^40 bytes and ends
              the connection when the client answers
  raw-close-<code>  completes the handshake, sends a close frame with <code> (which may be one
              no endpoint may send), logs the code of the client's answer as {"close_answer": code}
              and ends the connection
"""
import argparse
import asyncio
import base64
import hashlib
import http
import json
import ssl
import sys

GUID = b"258EAFA5-E914-47DA-95CA-C5AB0DC85B11"


def log_request(args, path, headers, peer_certificate=None):
    entry = {
        "path": path,
        "cookie": headers.get("Cookie"),
        "extensions": headers.get("Sec-WebSocket-Extensions"),
        "x_authorization": headers.get("X-Authorization"),
        "authorization": headers.get("Authorization"),
        "user_agent": headers.get("User-Agent"),
        "client_certificate": peer_certificate,
    }
    with open(args.log, "a") as log:
        log.write(json.dumps(entry) + "\n")


def tls_context(args):
    if not args.cert:
        return None
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(args.cert, args.key)
    if args.client_ca:
        context.verify_mode = ssl.CERT_REQUIRED
        context.load_verify_locations(args.client_ca)
    return context


def peer_subject(transport):
    certificate = transport.get_extra_info("peercert") if transport else None
    if not certificate:
        return None
    for entry in certificate.get("subject", ()):
        for key, value in entry:
            if key == "commonName":
                return value
    return None


async def run_websockets(args):
    import websockets

    async def process_request(path, headers):
        log_request(args, path, headers)
        if args.mode == "auth" and headers.get("X-Authorization") != args.expect:
            return (http.HTTPStatus.UNAUTHORIZED, [("WWW-Authenticate", 'Basic realm="kit"')], b"")
        if args.mode == "redirect" and path == "/start":
            return (http.HTTPStatus.FOUND, [("Location", "/target"), ("Set-Cookie", "hop=1; Path=/")], b"")
        return None

    async def handler(websocket, path=None):
        async for message in websocket:
            if isinstance(message, str) and message.startswith("fragment:"):
                _, count, size = message.split(":")
                piece = max(1, int(size) // int(count))
                text = "f" * int(size)
                await websocket.send(text[i:i + piece] for i in range(0, len(text), piece))
            elif isinstance(message, str) and message.startswith("flood:"):
                _, count, size = message.split(":")
                for i in range(int(count)):
                    await websocket.send(f"{i}:" + "x" * int(size))
            elif isinstance(message, str) and message.startswith("big:"):
                _, size, kind = message.split(":")
                await websocket.send("b" * int(size) if kind == "text" else b"\x01" * int(size))
            elif isinstance(message, str) and message.startswith("ping:"):
                payload = message[5:].encode()
                await (await websocket.ping(payload))
                await websocket.send("pong:" + payload.decode())
            elif isinstance(message, str) and message.startswith("close:"):
                _, code, reason = message.split(":", 2)
                await websocket.close(int(code), reason)
                # The client answered the close: it has read everything sent before it.
                print(f"closed {code}", file=sys.stderr, flush=True)
                return
            else:
                await websocket.send(message)

    async with websockets.serve(handler, "127.0.0.1", args.port, ssl=tls_context(args),
                                process_request=process_request):
        await asyncio.sleep(args.lifetime)


OPCODES = {0: "continuation", 1: "text", 2: "binary", 8: "close", 9: "ping", 10: "pong"}


async def read_frame(reader):
    """The client's next frame as (opcode, unmasked payload); None once the connection has ended."""
    try:
        head = await reader.readexactly(2)
        length = head[1] & 0x7F
        if length == 126:
            length = int.from_bytes(await reader.readexactly(2), "big")
        elif length == 127:
            length = int.from_bytes(await reader.readexactly(8), "big")
        mask = await reader.readexactly(4) if head[1] & 0x80 else b"\0\0\0\0"
        payload = await reader.readexactly(length)
    except (asyncio.IncompleteReadError, ConnectionError):
        return None
    return head[0] & 0x0F, bytes(b ^ mask[i % 4] for i, b in enumerate(payload))


async def log_frames(reader):
    """Reads the client's frames until the connection ends, naming each on standard error."""
    while (frame := await read_frame(reader)) is not None:
        print("frame " + OPCODES.get(frame[0], "other"), file=sys.stderr, flush=True)


async def read_close_code(reader):
    """The code of the client's next frame when it is a close frame; None otherwise."""
    frame = await read_frame(reader)
    if frame is None or frame[0] != 0x8 or len(frame[1]) < 2:
        return None
    return int.from_bytes(frame[1][:2], "big")


async def run_raw(args):
    context = tls_context(args)

    async def serve(reader, writer):
        data = b""
        while b"\r\n\r\n" not in data:
            chunk = await reader.read(4096)
            if not chunk:
                writer.close()
                return
            data += chunk
        head = data.split(b"\r\n\r\n", 1)[0].decode("latin-1").split("\r\n")
        headers = {}
        for line in head[1:]:
            name, _, value = line.partition(":")
            headers[name.strip()] = value.strip()
        # Header names as sent; look them up without regard to case.
        folded = {name.lower(): value for name, value in headers.items()}

        class Headers(dict):
            def get(self, name, default=None):
                return folded.get(name.lower(), default)

        log_request(args, head[0].split(" ")[1], Headers(), peer_subject(writer.transport))
        accept = base64.b64encode(hashlib.sha1(folded["sec-websocket-key"].encode() + GUID).digest()).decode()
        writer.write(("HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                      "Sec-WebSocket-Accept: " + accept + "\r\n\r\n").encode())
        await writer.drain()
        if args.mode == "raw-drop":
            writer.transport.abort()
            return
        if args.mode == "raw-huge":
            writer.write(b"\x82\x7f" + (1 << 40).to_bytes(8, "big") + b"x" * 16)
            await writer.drain()
            # Ends the connection when the client answers (with its close frame).
            await reader.read(65536)
            writer.close()
            return
        if args.mode.startswith("raw-close-"):
            code = int(args.mode[len("raw-close-"):])
            writer.write(b"\x88\x07" + code.to_bytes(2, "big") + b"range")
            await writer.drain()
            with open(args.log, "a") as log:
                log.write(json.dumps({"close_answer": await read_close_code(reader)}) + "\n")
            # The closing handshake is over: the server ends the connection.
            writer.close()
            return
        if args.mode == "raw-bad":
            # A text frame with a reserved bit set, which no extension allows.
            writer.write(b"\xc1\x01x")
            await writer.drain()
        if args.mode == "raw-silent":
            await log_frames(reader)
        # Silent from here on: read and drop whatever comes, until the client goes.
        while await reader.read(65536):
            pass
        writer.close()

    server = await asyncio.start_server(serve, "127.0.0.1", args.port, ssl=context)
    async with server:
        await asyncio.sleep(args.lifetime)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--port", type=int, required=True)
    parser.add_argument("--mode", default="echo")
    parser.add_argument("--log", required=True)
    parser.add_argument("--cert")
    parser.add_argument("--key")
    parser.add_argument("--client-ca")
    parser.add_argument("--expect", default="")
    parser.add_argument("--lifetime", type=float, default=60)
    args = parser.parse_args()
    runner = run_raw if args.mode.startswith("raw-") else run_websockets
    try:
        asyncio.run(runner(args))
    except KeyboardInterrupt:
        pass
    return 0


if __name__ == "__main__":
    sys.exit(main())
