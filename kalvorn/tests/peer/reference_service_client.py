"""Starts the reference call service for a test, and speaks its protocol as the client does.

    with RunningService(token="t", lifetime=20) as service:
        ...service.url, service.ca, service.state(), service.switches(...), service.stop()

A missing python module or program ends the test with status 1 and its name when the
environment variable CI is set, and with status 77 (skipped) otherwise.
"""
import importlib.util
import json
import os
import select
import ssl
import subprocess
import sys
import threading
import urllib.request

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "..", "..", "tools", "test-support"))

from outside_programs import SKIPPED, require_programs  # noqa: E402

import service_protocol as proto  # noqa: E402

SERVICE = os.path.join(HERE, "reference_service.py")
PYTHON = "/usr/bin/python3"
READY_LIMIT = 20.0


def require_service():
    """The service's needs: the openssl program and the aiohttp module of Debian's python3."""
    require_programs("openssl")
    if importlib.util.find_spec("aiohttp") is None:
        if os.environ.get("CI"):
            print("python3-aiohttp: not installed (needed by this test; CI is set)", file=sys.stderr)
            sys.exit(1)
        print("python3-aiohttp: not installed: skipped")
        sys.exit(SKIPPED)


class RunningService:
    def __init__(self, token, lifetime=20.0, directory=None, arguments=()):
        self.token = token
        self.command = [PYTHON, SERVICE, "--token", token, "--lifetime", str(lifetime), *arguments]
        if directory:
            self.command += ["--dir", directory]
        self.process = None
        self.ready = None
        self.stderr = ""

    def __enter__(self):
        self.process = subprocess.Popen(self.command, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
        readable, _, _ = select.select([self.process.stdout], [], [], READY_LIMIT)
        line = self.process.stdout.readline() if readable else ""
        if not line:
            self.process.kill()
            raise RuntimeError("reference service did not start: " + self.process.stderr.read())
        self.ready = json.loads(line)
        # The service logs every exchange: its pipes are read for as long as it runs, or a
        # long-lived service would block on a full pipe and stop answering.
        self._lines = []
        self._readers = [threading.Thread(target=self._read, args=(self.process.stdout, None), daemon=True),
                         threading.Thread(target=self._read, args=(self.process.stderr, self._lines), daemon=True)]
        for reader in self._readers:
            reader.start()
        return self

    @staticmethod
    def _read(pipe, lines):
        for line in pipe:
            if lines is not None:
                lines.append(line)

    def __exit__(self, *exception):
        if self.process.poll() is None:
            self.process.terminate()
        try:
            self.process.wait(timeout=10)
        except subprocess.TimeoutExpired:
            self.process.kill()
            self.process.wait()
        for reader in self._readers:
            reader.join()
        self.stderr = "".join(self._lines)
        return False

    @property
    def url(self):
        return self.ready["url"]

    @property
    def ca(self):
        return self.ready["ca"]

    @property
    def base(self):
        return f"127.0.0.1:{self.ready['port']}"

    def tls(self):
        return ssl.create_default_context(cafile=self.ca)

    def control(self, action, values=None):
        data = None if values is None else json.dumps(values).encode()
        request = urllib.request.Request(f"{self.ready['control']}/{action}", data=data,
                                         method="GET" if data is None else "POST")
        with urllib.request.urlopen(request, context=self.tls(), timeout=10) as answer:
            return json.loads(answer.read())

    def state(self):
        return self.control("state")

    def switches(self, **values):
        return self.control("switches", values)

    def push(self, message, session=None):
        return self.control("push", {"message": message, "session": session})

    def wait_exit(self, limit=10.0):
        """The exit status after the service stopped (asked to, when still running)."""
        if self.process.poll() is None:
            self.control("stop", {})
        _, self.stderr = self.process.communicate(timeout=limit)
        return self.process.returncode


def client_headers(accept, content_type=None, token=None):
    """The headers the client sends on a REST request."""
    headers = {"Accept": accept}
    if content_type:
        headers["Content-Type"] = content_type
    if token:
        headers["Authorization"] = f"{proto.TOKEN_SCHEME} {token}"
    return headers


DISCOVERY = proto.accept(proto.RESOURCES)
ACTIVATION = proto.accept(proto.SERVICES)
CALL_LIST = proto.accept(proto.CALLS)
CREATE_CALL = proto.accept(proto.CALL)
NO_DOCUMENT = proto.ERROR
