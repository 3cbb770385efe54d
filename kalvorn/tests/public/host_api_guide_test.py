"""The program of the host API guide against the reference call service: it places a call, hears it
start, be established and end, and takes the user and the client down; the service sees the call
ended and the session terminated, and no protocol violation.

    host_api_guide_test.py PLACE-CALL [unittest arguments]
"""
import os
import subprocess
import sys
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "peer"))

from reference_service_client import RunningService, require_service  # noqa: E402

PROGRAM = None
TOKEN = "guide-token-51c2"


class HostApiGuideTest(unittest.TestCase):
    def test_the_guide_places_a_call(self):
        with RunningService(TOKEN, lifetime=60) as service:
            # The service's test authority as the system's authorities file.
            environment = dict(os.environ, SSL_CERT_FILE=service.ca)
            run = subprocess.run([PROGRAM, service.url, TOKEN, "1000"], stdout=subprocess.PIPE,
                                 stderr=subprocess.PIPE, text=True, timeout=150, env=environment)
            self.assertEqual(run.returncode, 0, "stdout:\n" + run.stdout + "stderr:\n" + run.stderr)
            self.assertEqual(run.stdout.splitlines(), ["started", "established", "ended (local)"])
            state = service.state()
            self.assertEqual(state["violations"], [])
            self.assertEqual([list(s["calls"].values()) for s in state["sessions"].values()], [["ended"]])

    def test_a_wrong_command_line_is_refused(self):
        run = subprocess.run([PROGRAM], stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True, timeout=30)
        self.assertEqual(run.returncode, 2)
        self.assertIn("usage: place_call", run.stderr)


if __name__ == "__main__":
    require_service()
    PROGRAM = sys.argv.pop(1)
    unittest.main(verbosity=2)
