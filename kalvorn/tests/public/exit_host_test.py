"""A host that returns from main at each point of a client's life, run many times: every run
ends with the host's own status, without a signal and without a sanitizer report. The points
with a call run against the reference call service.

    exit_host_test.py EXIT-HOST [unittest arguments]

KIT_EXIT_RUNS sets the runs per point (50).
"""
import concurrent.futures
import os
import re
import signal
import subprocess
import sys
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "peer"))

from reference_service_client import RunningService, require_service  # noqa: E402

PROGRAM = None
TOKEN = "exit-token-7d31"
RUNS = int(os.environ.get("KIT_EXIT_RUNS", "50"))
# The host's own status at each point (exit_host.cpp).
POINTS = {"client": 3, "create": 4, "user": 5, "shutdown": 6, "reset": 7}
CALL_POINTS = {"call": 8, "call-shutdown": 9, "dialling": 10}
SANITIZER = re.compile(r"ERROR: (Address|Leak|Thread|UndefinedBehavior)Sanitizer|runtime error:|"
                       r"still running at the process's end")
# Leaks are checked, and an error of any sanitizer aborts.
SANITIZER_OPTIONS = {"ASAN_OPTIONS": "abort_on_error=1:detect_leaks=1",
                     "UBSAN_OPTIONS": "halt_on_error=1:abort_on_error=1:print_stacktrace=1"}


# A run takes a second or two; one that takes this long has hung at its end.
RUN_LIMIT = 30
HUNG = "hung"


def run_once(arguments, environment):
    try:
        run = subprocess.run([PROGRAM, *arguments], stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True,
                             timeout=RUN_LIMIT, env=environment)
    except subprocess.TimeoutExpired as expired:
        return HUNG, expired.stderr.decode(errors="replace") if expired.stderr else ""
    return run.returncode, run.stderr


def describe(status):
    if status == HUNG:
        return f"still running after {RUN_LIMIT} s"
    return f"signal {signal.Signals(-status).name}" if status < 0 else f"status {status}"


class ExitHostTest(unittest.TestCase):
    def run_points(self, points, extra=(), environment=None):
        environment = dict(environment or os.environ, **SANITIZER_OPTIONS)
        jobs = {}
        with concurrent.futures.ThreadPoolExecutor(max_workers=4) as pool:
            for point in points:
                for _ in range(RUNS):
                    jobs[pool.submit(run_once, [point, *extra], environment)] = point
            failures = []
            for job in concurrent.futures.as_completed(jobs):
                point = jobs[job]
                status, stderr = job.result()
                if status != points[point] or SANITIZER.search(stderr):
                    failures.append(f"{point}: {describe(status)}, expected {points[point]}\n{stderr[-3000:]}")
        self.assertEqual(failures[:3], [], f"{len(failures)} of {len(jobs)} runs failed")

    def test_returning_from_main_without_a_call(self):
        self.run_points(POINTS)

    def test_returning_from_main_with_a_call(self):
        with RunningService(TOKEN, lifetime=500) as service:
            environment = dict(os.environ, SSL_CERT_FILE=service.ca)
            self.run_points(CALL_POINTS, (service.url, TOKEN, "1000"), environment)

    def test_a_wrong_command_line_is_refused(self):
        status, stderr = run_once(["nowhere"], dict(os.environ))
        self.assertEqual(status, 2)
        self.assertIn("usage: exit_host", stderr)


if __name__ == "__main__":
    require_service()
    PROGRAM = sys.argv.pop(1)
    unittest.main(verbosity=2)
