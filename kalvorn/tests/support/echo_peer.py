#!/usr/bin/python3
"""A TCP peer on 127.0.0.1 that sends back every byte it receives, over TLS
when given a certificate and key. It ends after --lifetime seconds."""
import argparse
import asyncio
import ssl


async def pipe(reader, writer):
    """Copies what the reader gives to the writer until the end; the peer's echo, a tunnel's half."""
    try:
        while True:
            data = await reader.read(65536)
            if not data:
                break
            writer.write(data)
            await writer.drain()
    except (ConnectionError, ssl.SSLError):
        pass
    finally:
        writer.close()


async def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--port", type=int, required=True)
    parser.add_argument("--cert")
    parser.add_argument("--key")
    parser.add_argument("--lifetime", type=float, default=120)
    options = parser.parse_args()
    context = None
    if options.cert:
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        context.load_cert_chain(options.cert, options.key)
    server = await asyncio.start_server(pipe, "127.0.0.1", options.port, ssl=context)
    async with server:
        await asyncio.sleep(options.lifetime)


if __name__ == "__main__":
    asyncio.run(main())
