"""A local HTTP(S) server for the URL-session tests, on aiohttp.

Listens on 127.0.0.1 only, on the port it is given, and stops by itself after
--lifetime seconds. Every request it sees is appended to --log as one JSON
line (method, path, headers, body length), so tests can tell what reached it.
"""
import argparse
import asyncio
import hashlib
import json
import os
import ssl
import sys

from aiohttp import web

DIGEST_USER = "Mufasa"
DIGEST_PASSWORD = "Circle Of Life"
DIGEST_REALM = "kit"


def record(request, body_length):
    if not ARGS.log:
        return
    entry = {
        "method": request.method,
        "path": request.path_qs,
        "headers": {k: v for k, v in request.headers.items()},
        "length": body_length,
    }
    with open(ARGS.log, "a", encoding="utf-8") as log:
        log.write(json.dumps(entry) + "\n")


@web.middleware
async def recorder(request, handler):
    body = await request.read()
    request["body"] = body
    record(request, len(body))
    return await handler(request)


async def hello(request):
    return web.Response(body=b"hello", content_type="text/plain")


async def echo(request):
    body = request["body"]
    headers = {
        "X-Seen-Content-Length": request.headers.get("Content-Length", ""),
        "X-Seen-Transfer-Encoding": request.headers.get("Transfer-Encoding", ""),
        "X-Seen-Method": request.method,
    }
    return web.Response(body=body, headers=headers, content_type="application/octet-stream")


async def deleted(request):
    return web.Response(status=204)


async def headers(request):
    return web.json_response({k: v for k, v in request.headers.items()})


async def data(request):
    count = int(request.query.get("n", "0"))
    chunk = int(request.query.get("chunk", "65536"))
    response = web.StreamResponse(headers={"Content-Type": "application/octet-stream"})
    if request.query.get("length") != "none":  # none: chunked, the size unsaid
        response.content_length = count
    await response.prepare(request)
    sent = 0
    while sent < count:
        size = min(chunk, count - sent)
        await response.write(bytes((sent + i) % 251 for i in range(size)))
        sent += size
    await response.write_eof()
    return response


async def redirect(request):
    status = int(request.query.get("status", "302"))
    target = request.query.get("to", "/hello")
    response = web.Response(status=status, headers={"Location": target}, body=b"moved")
    cookie = request.query.get("cookie")
    if cookie:
        response.headers.add("Set-Cookie", cookie + "; Path=/")
    return response


async def cookies(request):
    return web.Response(body=request.headers.get("Cookie", "").encode(), content_type="text/plain")


def digest_value(method, uri, params):
    ha1 = hashlib.md5(f"{DIGEST_USER}:{DIGEST_REALM}:{DIGEST_PASSWORD}".encode()).hexdigest()
    ha2 = hashlib.md5(f"{method}:{uri}".encode()).hexdigest()
    text = f"{ha1}:{params.get('nonce')}:{params.get('nc')}:{params.get('cnonce')}:{params.get('qop')}:{ha2}"
    return hashlib.md5(text.encode()).hexdigest()


def parse_digest(header):
    params = {}
    for part in header[len("Digest "):].split(","):
        if "=" in part:
            key, value = part.strip().split("=", 1)
            params[key] = value.strip('"')
    return params


async def digest(request):
    header = request.headers.get("Authorization", "")
    if header.startswith("Digest "):
        params = parse_digest(header)
        expected = digest_value(request.method, params.get("uri", ""), params)
        if params.get("username") == DIGEST_USER and params.get("response") == expected:
            return web.Response(body=b"welcome", content_type="text/plain")
    nonce = os.urandom(8).hex()
    challenge = f'Digest realm="{DIGEST_REALM}", qop="auth", nonce="{nonce}", algorithm=MD5'
    return web.Response(status=401, headers={"WWW-Authenticate": challenge}, body=b"denied")


async def silent(request):
    await asyncio.sleep(float(request.query.get("seconds", "30")))
    return web.Response(body=b"late")


async def slow(request):
    count = int(request.query.get("n", "10"))
    interval = float(request.query.get("interval", "0.1"))
    response = web.StreamResponse(headers={"Content-Type": "text/plain"})
    await response.prepare(request)
    for _ in range(count):
        await asyncio.sleep(interval)
        await response.write(b"x")
    await response.write_eof()
    return response


async def bye(request):
    """Answers, then closes the connection: saying so (announce=1) or not."""
    response = web.Response(body=b"bye", content_type="text/plain")
    if request.query.get("announce") == "1":
        response.force_close()
        return response
    await response.prepare(request)
    await response.write_eof()
    request.transport.close()
    return response


def tls_context():
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(ARGS.cert, ARGS.key)
    if ARGS.tls13_only:
        context.minimum_version = ssl.TLSVersion.TLSv1_3
    if ARGS.client_ca:
        context.verify_mode = ssl.CERT_REQUIRED
        context.load_verify_locations(ARGS.client_ca)
    return context


async def main():
    app = web.Application(middlewares=[recorder], client_max_size=64 * 1024 * 1024)
    app.router.add_get("/hello", hello)
    app.router.add_route("*", "/echo", echo)
    app.router.add_delete("/item", deleted)
    app.router.add_route("*", "/headers", headers)
    app.router.add_get("/data", data)
    app.router.add_route("*", "/redirect", redirect)
    app.router.add_get("/cookies", cookies)
    app.router.add_get("/digest", digest)
    app.router.add_get("/silent", silent)
    app.router.add_get("/slow", slow)
    app.router.add_get("/bye", bye)
    runner = web.AppRunner(app, access_log=None)
    await runner.setup()
    context = tls_context() if ARGS.cert else None
    site = web.TCPSite(runner, "127.0.0.1", ARGS.port, ssl_context=context)
    await site.start()
    print("listening", ARGS.port, flush=True)
    await asyncio.sleep(ARGS.lifetime)
    await runner.cleanup()


if __name__ == "__main__":
    parser = argparse.ArgumentParser()
    parser.add_argument("--port", type=int, required=True)
    parser.add_argument("--cert")
    parser.add_argument("--key")
    parser.add_argument("--client-ca")
    parser.add_argument("--tls13-only", action="store_true")
    parser.add_argument("--log")
    parser.add_argument("--lifetime", type=float, default=120.0)
    ARGS = parser.parse_args()
    try:
        asyncio.run(main())
    except KeyboardInterrupt:
        sys.exit(0)
