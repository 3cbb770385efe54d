"""kalvorn-cli connect against the reference call service: the client's connection from
resource discovery to the termination of the service session, over the WebSocket, over the
fallback when the WebSocket is refused, through the recovery after a dropped WebSocket (also
when the recovery's own subscription is refused), and its failures (a refused token, an
untrusted certificate, a service that is not there).

    connect_test.py KALVORN-CLI [unittest arguments]
"""
import json
import os
import socket
import subprocess
import sys
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "peer"))
sys.path.insert(0, os.path.join(HERE, "..", "..", "..", "tools", "test-support"))

from program_exit import ended_badly  # noqa: E402
from reference_service_client import RunningService, require_service  # noqa: E402

CLI = None
TOKEN = "integration-token-51c0"
# The client's first recovery delay (200 to 400 ms, doubling after each failed attempt),
# and how long a recovery may take at most.
RECOVERY = ["--recovery-ms", "200", "--seconds", "60"]
RUN_LIMIT = 120


def connection_lines(output):
    """The lines of the connection's events, in order."""
    prefixes = ("connecting", "connected", "disconnected", "recovering", "connection failed", "session termin",
                "connection closed")
    return [line.split(":")[0] for line in output.splitlines() if line.startswith(prefixes)]


class ConnectTest(unittest.TestCase):
    def connect(self, service, *arguments, token=TOKEN, ca=True):
        command = [CLI, "connect", "--service", service.url if service else arguments[0], "--token", token]
        if ca:
            command += ["--ca", service.ca]
        command += list(arguments if service else arguments[1:])
        run = subprocess.run(command, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True, timeout=RUN_LIMIT)
        # The failures expected end with status 1: a crash must not pass for one.
        crash = ended_badly(run.returncode, run.stderr)
        self.assertIsNone(crash, f"the client crashed ({crash})\nstdout:\n{run.stdout}stderr:\n{run.stderr}")
        self.assertNotIn(token, run.stdout + run.stderr, "the token reached the output")
        return run

    def session_of(self, service):
        state = service.state()
        self.assertEqual(state["violations"], [], "the client broke the protocol")
        self.assertEqual(len(state["sessions"]), 1, state["sessions"])
        return state, next(iter(state["sessions"].values()))

    def assertConnectedAndTerminated(self, run, service, transports, lines):
        self.assertEqual(run.returncode, 0, "stdout:\n" + run.stdout + "stderr:\n" + run.stderr)
        self.assertEqual(connection_lines(run.stdout), lines, run.stdout)
        self.assertTrue(run.stdout.endswith("client shut down\n"), run.stdout)
        state, session = self.session_of(service)
        self.assertEqual([channel["transport"] for channel in session["channels"]], transports)
        self.assertEqual((session["activated"], session["subscribed"]), (1, len(transports)))
        self.assertTrue(session["terminated"], "the service session was not terminated")
        self.assertEqual([e["name"] for e in state["exchanges"]].count("terminate"), 1)
        return session

    def test_websocket(self):
        with RunningService(TOKEN, lifetime=60) as service:
            run = self.connect(service)
            self.assertConnectedAndTerminated(run, service, ["websocket"],
                                              ["connecting", "connected", "session terminated", "connection closed"])
            self.assertEqual(run.stderr, "", "a connection that went well prints the command's own lines only")

    def test_fallback_when_the_websocket_is_refused(self):
        # Held past the ping time-out (1.5 ping delays): the fallback's pings keep it up.
        with RunningService(TOKEN, lifetime=60, arguments=["--refuse-websocket", "--ping-delay", "2"]) as service:
            run = self.connect(service, "--seconds", "4")
            self.assertConnectedAndTerminated(run, service, ["sse"],
                                              ["connecting", "connected", "session terminated", "connection closed"])
            exchanges = [exchange["name"] for exchange in service.state()["exchanges"]]
            self.assertLess(exchanges.index("websocket"), exchanges.index("poll"), "the WebSocket was not tried first")

    def test_recovery_after_the_websocket_drops(self):
        with RunningService(TOKEN, lifetime=90, arguments=["--drop-websocket-after", "1"]) as service:
            run = self.connect(service, "--reconnects", "1", *RECOVERY)
            session = self.assertConnectedAndTerminated(
                run, service, ["websocket", "websocket"],
                ["connecting", "connected", "disconnected", "recovering", "connected", "session terminated",
                 "connection closed"])
            self.assertTrue(session["channels"][0]["dropped"])
            # Back from a loss, the client asks for the calls the service holds.
            self.assertEqual(session["call_lists"], 1)

    def test_recovery_when_its_subscription_is_refused(self):
        # The first subscription goes through, the one after the drop is refused.
        arguments = ["--drop-websocket-after", "1", "--fail", "subscribe=403000x1+1"]
        with RunningService(TOKEN, lifetime=90, arguments=arguments) as service:
            run = self.connect(service, "--reconnects", "1", *RECOVERY)
            self.assertEqual(run.returncode, 0, "stdout:\n" + run.stdout + "stderr:\n" + run.stderr)
            self.assertEqual(connection_lines(run.stdout),
                             ["connecting", "connected", "disconnected", "recovering", "recovering", "connected",
                              "session terminated", "connection closed"])
            state, session = self.session_of(service)
            self.assertEqual([e["status"] for e in state["exchanges"] if e["name"] == "subscribe"], [200, 403000, 200])
            # The refused channel was let go; the third one carried the session to its end.
            self.assertEqual([channel["transport"] for channel in session["channels"]], ["websocket"] * 3)
            self.assertTrue(session["channels"][0]["dropped"])
            self.assertIsNotNone(session["channels"][1]["closed"])
            self.assertEqual((session["activated"], session["subscribed"], session["call_lists"]), (1, 2, 1))
            self.assertTrue(session["terminated"])

    def test_refused_token(self):
        with RunningService(TOKEN, lifetime=60) as service:
            run = self.connect(service, token="not-the-token")
            self.assertEqual(run.returncode, 1)
            self.assertEqual(connection_lines(run.stdout), ["connecting", "connection failed", "connection closed"])
            self.assertIn("connection failed: AUTHENTICATION_ERROR", run.stdout)
            self.assertIn("the service refused the token", run.stderr)
            state = service.state()
            self.assertEqual(state["violations"], [])
            self.assertEqual(state["sessions"], {})

    def test_untrusted_certificate(self):
        with RunningService(TOKEN, lifetime=60) as service:
            run = self.connect(service, ca=False)
            self.assertEqual(run.returncode, 1)
            self.assertIn("connection failed: CERTIFICATE_ERROR", run.stdout)
            self.assertIn("certificate is not trusted", run.stderr)
            self.assertEqual(service.state()["exchanges"], [], "a request reached an untrusted service")

    def test_unreachable_service(self):
        with socket.socket() as unused:
            unused.bind(("127.0.0.1", 0))
            port = unused.getsockname()[1]
        run = self.connect(None, f"https://127.0.0.1:{port}/rmx/discovery", ca=False)
        self.assertEqual(run.returncode, 1)
        self.assertIn("the service cannot be reached", run.stderr)


if __name__ == "__main__":
    require_service()
    CLI = sys.argv.pop(1)
    unittest.main(verbosity=2)
