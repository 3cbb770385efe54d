#!/usr/bin/python3
"""An HTTP proxy on 127.0.0.1 that answers CONNECT requests from a script, one
answer per request in the order given, on the same connection while the
answers ask for credentials (407). Each request is logged to --log as it came,
followed by a line "----". Answers:
  407 <Proxy-Authenticate value>   ask for credentials and wait for the next request
  407+body <Proxy-Authenticate value>   the same with a body, sent apart after the header
  200                              open a tunnel to the host and port asked for
  <status>                         answer with that status and close
It ends after --lifetime seconds."""
import argparse
import asyncio

from echo_peer import pipe

STATUS_TEXTS = {200: "Connection established", 407: "Proxy Authentication Required"}


class Proxy:
    def __init__(self, answers, log):
        self.answers = list(answers)
        self.log = log

    async def serve(self, reader, writer):
        try:
            while True:
                try:
                    request = await reader.readuntil(b"\r\n\r\n")
                except (asyncio.IncompleteReadError, ConnectionError):
                    return
                with open(self.log, "ab") as log:
                    log.write(request + b"----\n")
                answer = self.answers.pop(0) if self.answers else "502"
                status, _, challenge = answer.partition(" ")
                body = b""
                if status.endswith("+body"):
                    status = status[: -len("+body")]
                    body = b"<html><body>" + b"Proxy Authentication Required " * 40 + b"</body></html>"
                status = int(status)
                text = STATUS_TEXTS.get(status, "Scripted")
                head = "HTTP/1.1 %d %s\r\n" % (status, text)
                if status == 407:
                    if challenge:
                        head += "Proxy-Authenticate: %s\r\n" % challenge
                    head += "Content-Length: %d\r\n\r\n" % len(body)
                    writer.write(head.encode())
                    await writer.drain()
                    if body:
                        await asyncio.sleep(0.05)
                        writer.write(body)
                        await writer.drain()
                    continue
                if status == 200:
                    target = request.split(b" ")[1].decode()
                    host, _, port = target.rpartition(":")
                    upstream_reader, upstream_writer = await asyncio.open_connection(host.strip("[]"), int(port))
                    writer.write((head + "\r\n").encode())
                    await writer.drain()
                    await asyncio.gather(pipe(reader, upstream_writer), pipe(upstream_reader, writer))
                    return
                writer.write((head + "Content-Length: 0\r\n\r\n").encode())
                await writer.drain()
                return
        finally:
            writer.close()


async def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--port", type=int, required=True)
    parser.add_argument("--log", required=True)
    parser.add_argument("--answer", action="append", default=[])
    parser.add_argument("--lifetime", type=float, default=120)
    options = parser.parse_args()
    proxy = Proxy(options.answer, options.log)
    server = await asyncio.start_server(proxy.serve, "127.0.0.1", options.port)
    async with server:
        await asyncio.sleep(options.lifetime)


asyncio.run(main())
