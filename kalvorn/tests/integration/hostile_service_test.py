"""kalvorn-cli connect against hostile or broken call services (tests/peer/hostile_service.py):
the client must not crash, grow without bound, spin or hang, and each failure must say what
it was. One test per scenario; each prints what it measured (peak memory, polls, the time from
letting go to the end).

    hostile_service_test.py KALVORN-CLI [--long] [--repeat N] [unittest arguments]

The default is the short form CI runs: floods last 3 s and a discovery flood is 5,000 messages.
--long floods for 30 s with 50,000 discovery messages; --repeat runs each fallback case N times
(the manual check of exits after the fallback).
"""
import os
import resource
import subprocess
import sys
import tempfile
import threading
import time
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "peer"))
sys.path.insert(0, os.path.join(HERE, "..", "..", "..", "tools", "test-support"))

from hostile_service import HostileService  # noqa: E402
from program_exit import ended_badly  # noqa: E402
from reference_service_client import require_service  # noqa: E402

CLI = None
SANITIZED = False
TOKEN = "hostile-token-7d2e"
FLOOD_SECONDS = 3
DISCOVERY_FLOOD = 5000
REPEAT = 1
RUN_LIMIT = 120
# The client's memory may not grow past this under any flood (it starts near 20 MB).
PEAK_RSS_LIMIT_MB = 120
# From the end of the connection's time to the end of the process.
SHUTDOWN_LIMIT = 5.0
# A client that lost its bounds is stopped before it takes the machine with it.
ADDRESS_SPACE_LIMIT = 3 << 30


class Run:
    """One kalvorn-cli connect, with its output lines timed and its memory sampled."""

    def __init__(self, service, *arguments):
        # The library's error lines too: a case may look for one, and they tell what went on.
        command = [CLI, "connect", "--service", service.url, "--token", TOKEN, "--ca", service.ca, "--log-level",
                   "error", *arguments]
        self.lines = []
        self.peak_rss_mb = 0
        started = time.monotonic()
        with tempfile.TemporaryFile(mode="w+") as errors:
            with subprocess.Popen(command, stdout=subprocess.PIPE, stderr=errors, text=True,
                                  preexec_fn=None if SANITIZED else limit_address_space) as process:
                reader = threading.Thread(target=self._read, args=(process.stdout, started))
                reader.start()
                while process.poll() is None:
                    self._sample(process.pid)
                    if time.monotonic() - started > RUN_LIMIT:
                        process.kill()
                    time.sleep(0.05)
                reader.join()
            errors.seek(0)
            self.stderr = errors.read()
        self.returncode = process.returncode
        self.seconds = time.monotonic() - started
        self.stdout = "".join(line for _, line in self.lines)

    def _read(self, stream, started):
        for line in stream:
            self.lines.append((time.monotonic() - started, line))

    def _sample(self, pid):
        try:
            with open(f"/proc/{pid}/status", encoding="ascii") as status:
                for line in status:
                    if line.startswith("VmHWM:"):
                        self.peak_rss_mb = max(self.peak_rss_mb, int(line.split()[1]) // 1024)
        except (OSError, ValueError):
            pass

    def time_of(self, prefix):
        return next((at for at, line in self.lines if line.startswith(prefix)), None)


def limit_address_space():
    resource.setrlimit(resource.RLIMIT_AS, (ADDRESS_SPACE_LIMIT, ADDRESS_SPACE_LIMIT))


def sanitized(program):
    """Whether the program is a sanitizer build (whose shadow memory no address-space limit allows)."""
    with open(program, "rb") as binary:
        image = binary.read()
    return b"__asan_init" in image or b"__tsan_init" in image


class HostileServiceTest(unittest.TestCase):
    def run_against(self, scenario, *arguments):
        with tempfile.TemporaryDirectory(prefix="hostile-") as directory, HostileService(
                scenario, directory, discovery_flood=DISCOVERY_FLOOD) as service:
            run = Run(service, *arguments)
        # A signal or a sanitizer's report is a crash, whatever the exit status says.
        crash = ended_badly(run.returncode, run.stderr)
        self.assertIsNone(crash, f"{scenario}: the client crashed ({crash})\n{run.stdout}\n{run.stderr[-4000:]}")
        self.assertIn(run.returncode, (0, 1),
                      f"{scenario}: exit status {run.returncode}\n{run.stdout}\n{run.stderr[-4000:]}")
        self.assertNotIn(TOKEN, run.stdout + run.stderr, "the token reached the output")
        self.assertTrue(run.stdout.endswith("client shut down\n"), run.stdout)
        self.assertNotIn("still running", run.stderr)
        print(f"  {scenario}: exit {run.returncode} after {run.seconds:.1f} s, peak RSS {run.peak_rss_mb} MB, "
              f"service saw {dict(service.counts)}", file=sys.stderr)
        return run, service

    def assertFails(self, run, reason):
        """Exit status 1 with the reason in the command's own error line."""
        self.assertEqual(run.returncode, 1, run.stdout + run.stderr[-2000:])
        said = run.stderr[run.stderr.rfind("kalvorn-cli connect: "):]
        self.assertIn(reason, said, run.stderr[-2000:])

    # ---- The fallback: polls without a pause, exits after it ----

    def test_fallback_with_empty_polls(self):
        for _ in range(REPEAT):
            run, service = self.run_against("fallback-empty-polls", "--timeout", "3")
            self.assertFails(run, "the service's notification channel sent no discovery in time")
            # Polls that bring nothing come 1, 2, 4 ... s apart, not back to back.
            self.assertLessEqual(service.counts["poll"], 3)

    def test_fallback_with_a_discovery_per_poll(self):
        for _ in range(REPEAT):
            run, service = self.run_against("fallback-discovery-then-close", "--seconds", "3")
            self.assertEqual(run.returncode, 0, run.stdout + run.stderr[-2000:])
            # At most one poll a second, and one subscription a poll.
            self.assertLessEqual(service.counts["poll"], 3 + 2)
            self.assertLessEqual(service.counts["subscribe"], service.counts["poll"])

    # ---- Floods: bounded memory, shut down on time, one subscription ----

    def assertFloodSurvived(self, run, service, least_bytes):
        self.assertEqual(run.returncode, 0, run.stdout + run.stderr[-2000:])
        self.assertGreater(service.counts["bytes-sent"], least_bytes, "the flood did not happen")
        if not SANITIZED:  # a sanitizer's shadow memory and quarantine count too
            self.assertLess(run.peak_rss_mb, PEAK_RSS_LIMIT_MB)
        connected = run.time_of("connected")
        self.assertIsNotNone(connected, run.stdout)
        self.assertLess(run.seconds - connected - FLOOD_SECONDS, SHUTDOWN_LIMIT, "the client did not shut down on time")
        self.assertEqual(service.counts["subscribe"], 1)

    def test_websocket_flood(self):
        run, service = self.run_against("websocket-flood", "--seconds", str(FLOOD_SECONDS))
        self.assertFloodSurvived(run, service, 4 << 20)

    def test_server_sent_event_flood(self):
        run, service = self.run_against("sse-flood", "--seconds", str(FLOOD_SECONDS))
        self.assertFloodSurvived(run, service, 4 << 20)

    def test_websocket_discovery_flood(self):
        run, service = self.run_against("websocket-discovery-flood", "--seconds", "1")
        self.assertEqual(run.returncode, 0, run.stdout + run.stderr[-2000:])
        self.assertEqual(service.counts["subscribe"], 1)

    def test_server_sent_event_discovery_flood(self):
        run, service = self.run_against("sse-discovery-flood", "--seconds", "1")
        self.assertEqual(run.returncode, 0, run.stdout + run.stderr[-2000:])
        self.assertEqual(service.counts["subscribe"], 1)

    def test_an_event_stream_line_that_never_ends(self):
        run, service = self.run_against("sse-long-line", "--timeout", "3")
        self.assertEqual(run.returncode, 1)
        # The stream ends after 1 MiB and its transfer is aborted: what more arrived sat in socket buffers.
        self.assertLess(service.counts["bytes-sent"], 16 << 20)
        self.assertLessEqual(service.counts["poll"], 3)

    # ---- Resource discovery: size, deadline, document ----

    def test_an_endless_body(self):
        run, service = self.run_against("endless-discovery-body")
        self.assertFails(run, "the service's answer is too large")
        self.assertLess(service.counts["bytes-sent"], 16 << 20)

    def test_a_document_of_50_mb(self):
        run, service = self.run_against("big-document")
        self.assertFails(run, "the service's answer is too large")
        self.assertLess(service.counts["bytes-sent"], 16 << 20)

    def test_a_body_at_two_bytes_a_second(self):
        # Never idle for the 2 s time-out; the deadline is twice it.
        run, _ = self.run_against("slow-body", "--timeout", "2")
        self.assertFails(run, "did not complete before its deadline")
        self.assertLess(run.seconds, 10)

    def test_headers_a_line_every_half_second(self):
        run, _ = self.run_against("slow-headers", "--timeout", "2")
        self.assertFails(run, "did not complete before its deadline")
        self.assertLess(run.seconds, 10)

    def test_a_malformed_service_document(self):
        run, _ = self.run_against("malformed-document")
        self.assertFails(run, "the service document is malformed")

    def test_a_service_document_with_fields_of_the_wrong_types(self):
        run, _ = self.run_against("wrong-types-document")
        self.assertFails(run, "the service document cannot be used: The service document has no services href.")

    def test_a_redirect_loop(self):
        run, service = self.run_against("redirect-loop")
        self.assertFails(run, "the service redirects in a loop")
        self.assertLessEqual(service.counts["discovery"], 17)

    def test_a_redirect_from_https_to_http(self):
        run, service = self.run_against("https-to-http-redirect")
        self.assertFails(run, "Redirection from https to http refused")
        self.assertEqual(service.counts["plain-http"], 0)

    def test_an_http_services_href(self):
        run, service = self.run_against("http-services-href")
        self.assertFails(run, "services href is not https")
        self.assertEqual(service.counts["plain-http"], 0, "a request went out in clear")
        self.assertEqual(service.counts["activation"], 0)

    def test_an_ftp_websocket_href(self):
        run, _ = self.run_against("unusable-websocket-href")
        self.assertFails(run, "notification WebSocket href is not wss")

    # ---- TLS ----

    def test_a_service_that_requires_a_client_certificate(self):
        run, _ = self.run_against("client-certificate-required")
        self.assertFails(run, "the service requires a client certificate")

    def test_a_self_signed_websocket_certificate(self):
        run, service = self.run_against("self-signed-websocket")
        self.assertFails(run, "certificate is not trusted")
        self.assertEqual(service.counts["poll"], 0, "an untrusted WebSocket must not fall back")

    # ---- WebSocket close codes ----

    def test_close_codes_out_of_range_fail_with_1002(self):
        for code in (5000, 65535):
            with self.subTest(code=code):
                run, service = self.run_against(f"close-code-{code}", "--seconds", "1")
                self.assertEqual(service.close_codes, [1002], f"the client answered close {code} with "
                                                              f"{service.close_codes}")
                self.assertIn("Invalid close code", run.stderr)


if __name__ == "__main__":
    require_service()
    CLI = sys.argv.pop(1)
    SANITIZED = sanitized(CLI)
    if "--long" in sys.argv:
        sys.argv.remove("--long")
        FLOOD_SECONDS = 30
        DISCOVERY_FLOOD = 50000
    if "--repeat" in sys.argv:
        at = sys.argv.index("--repeat")
        REPEAT = int(sys.argv[at + 1])
        del sys.argv[at:at + 2]
    unittest.main(verbosity=2)
