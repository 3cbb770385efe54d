"""A host that returns from main at each point of a client's life, run many times: every run
ends with the host's own status, without a signal, a hang or a sanitizer report. Each point
runs with the main queue and with a serial queue of the host's as the delegate queue; the
points with a call run against the reference call service, prompt, slow past the let-go's
bound (end-call, the session's termination, create-call) or stopped altogether once the call
is up; and the host keeps a queue, the client, the user, its call service or the call in a
global or a function-local static, which the process's end destroys after main.

    exit_host_test.py EXIT-HOST [unittest arguments]

KIT_EXIT_RUNS sets the runs of each form (20), KIT_EXIT_SLOW_RUNS those of the forms whose
service is slow or stopped (3), KIT_EXIT_GLOBAL_RUNS those of the forms with globals (2).
"""
import concurrent.futures
import os
import re
import select
import signal
import subprocess
import sys
import time
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "peer"))

from reference_service_client import RunningService, require_service  # noqa: E402

PROGRAM = None
TOKEN = "exit-token-7d31"
RUNS = int(os.environ.get("KIT_EXIT_RUNS", "20"))
SLOW_RUNS = int(os.environ.get("KIT_EXIT_SLOW_RUNS", "3"))
GLOBAL_RUNS = int(os.environ.get("KIT_EXIT_GLOBAL_RUNS", "2"))
# The host's own status at each point (exit_host.cpp).
POINTS = {"client": 3, "create": 4, "user": 5, "shutdown": 6, "reset": 7}
CALL_POINTS = {"call": 8, "call-shutdown": 9, "dialling": 10}
QUEUES = ([], ["--serial-queue"])
# Past the let-go's bound (VTClient.h): the exit does not wait for these answers.
SLOW = ["--delay", "end-call=40", "--delay", "terminate=40"]
SLOW_CREATE = ["--delay", "create-call=40"]
SANITIZER = re.compile(r"ERROR: (Address|Leak|Thread|UndefinedBehavior)Sanitizer|runtime error:|"
                       r"still running at the process's end")
# Leaks are checked, and an error of any sanitizer aborts.
SANITIZER_OPTIONS = {"ASAN_OPTIONS": "abort_on_error=1:detect_leaks=1",
                     "UBSAN_OPTIONS": "halt_on_error=1:abort_on_error=1:print_stacktrace=1"}

# A run takes a few seconds, more in a sanitizer build on a loaded machine; one that takes
# this long has hung.
RUN_LIMIT = 120
# From the host's last step to its exit (the forms that wait for the test before it): the
# let-go's bound (10 s, VTClient.h), and room for a loaded machine and a sanitizer build.
LET_GO_LIMIT = 10 + 10
HUNG = "hung"
# A service shared by a group's runs outlives them: it is stopped when the group ends.
SERVICE_LIFETIME = 4 * 3600


def describe(status):
    if status == HUNG:
        return f"still running after {RUN_LIMIT} s"
    return f"signal {signal.Signals(-status).name}" if status < 0 else f"status {status}"


class Form:
    """One way of ending: the point, the host's options, and what the service does."""

    def __init__(self, point, options=(), service=None, switches=(), stopped=False, variables=None):
        self.point = point
        self.options = list(options)
        self.variables = variables or {}
        self.service = service  # None, or a RunningService shared by the runs
        self.switches = list(switches)
        self.stopped = stopped  # the service is stopped before the host's last step
        self.status = {**POINTS, **CALL_POINTS}[point]

    def __str__(self):
        return " ".join([self.point, *self.options, *self.switches, *(["(service stopped)"] if self.stopped else [])])

    def environment(self, service):
        environment = dict(os.environ, **SANITIZER_OPTIONS, **self.variables)
        if service:
            environment["SSL_CERT_FILE"] = service.ca
        return environment

    def arguments(self, service):
        return [PROGRAM, self.point, *self.options, *([service.url, TOKEN, "1000"] if service else [])]

    def run(self):
        """None, or what went wrong."""
        if self.stopped:
            with RunningService(TOKEN, lifetime=RUN_LIMIT * 2) as service:
                return self.run_waiting(service)
        if "--wait" in self.options:
            return self.run_waiting(self.service)
        try:
            done = subprocess.run(self.arguments(self.service), stdout=subprocess.DEVNULL, stderr=subprocess.PIPE,
                                  text=True, timeout=RUN_LIMIT, env=self.environment(self.service))
        except subprocess.TimeoutExpired as expired:
            return self.failure(HUNG, expired.stderr.decode(errors="replace") if expired.stderr else "")
        return self.failure(done.returncode, done.stderr)

    def run_waiting(self, service):
        """The host says "ready" before its last step; the exit from there on is timed, with the
        service stopped first for the forms that ask so."""
        host = subprocess.Popen(self.arguments(service), stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                stderr=subprocess.PIPE, text=True, env=self.environment(service))
        stopped = False
        took = 0.0
        try:
            line = host.stdout.readline() if select.select([host.stdout], [], [], RUN_LIMIT)[0] else None
            if line != "ready\n":
                # Nothing within the limit: hung; else it ended (or said something else) first.
                if line is None:
                    host.kill()
                _, stderr = host.communicate(timeout=RUN_LIMIT)
                return self.failure(HUNG if line is None else host.returncode, stderr)
            if self.stopped:
                service.process.send_signal(signal.SIGSTOP)
                stopped = True
            started = time.monotonic()
            host.stdin.write("go\n")
            host.stdin.flush()
            _, stderr = host.communicate(timeout=RUN_LIMIT)
            took = time.monotonic() - started
        except (subprocess.TimeoutExpired, BrokenPipeError):
            host.kill()
            _, stderr = host.communicate()
            return self.failure(HUNG, stderr)
        finally:
            if stopped:
                service.process.send_signal(signal.SIGCONT)
        if took > LET_GO_LIMIT:
            return f"{self}: the exit took {took:.1f} s\n{stderr[-3000:]}"
        return self.failure(host.returncode, stderr)

    def failure(self, status, stderr):
        if status != self.status or SANITIZER.search(stderr):
            return f"{self}: {describe(status)}, expected {self.status}\n{stderr[-3000:]}"
        return None


class ExitHostTest(unittest.TestCase):
    def run_forms(self, forms, runs, workers=4):
        jobs = []
        with concurrent.futures.ThreadPoolExecutor(max_workers=workers) as pool:
            for form in forms:
                jobs += [pool.submit(form.run) for _ in range(runs)]
            failures = [failure for failure in (job.result() for job in jobs) if failure]
        self.assertEqual(failures[:3], [], f"{len(failures)} of {len(jobs)} runs failed")

    def test_returning_from_main_without_a_call(self):
        self.run_forms([Form(point, queue) for point in POINTS for queue in QUEUES], RUNS)

    def test_returning_from_main_with_a_call(self):
        with RunningService(TOKEN, lifetime=SERVICE_LIFETIME) as service:
            self.run_forms([Form(point, queue, service) for point in CALL_POINTS for queue in QUEUES], RUNS)

    def test_a_slow_service_does_not_hold_the_exit(self):
        with RunningService(TOKEN, lifetime=SERVICE_LIFETIME, arguments=SLOW) as slow, \
                RunningService(TOKEN, lifetime=SERVICE_LIFETIME, arguments=SLOW_CREATE) as slow_create:
            # The exit is timed from the host's last step: the call is up by then.
            forms = [Form(point, [*queue, "--wait"], slow, SLOW) for point in ("call", "call-shutdown")
                     for queue in QUEUES]
            forms += [Form("dialling", queue, service, switches) for queue in QUEUES
                      for service, switches in ((slow, SLOW), (slow_create, SLOW_CREATE))]
            # The runs wait for the service more than for the processor.
            self.run_forms(forms, SLOW_RUNS, workers=8)

    def test_a_service_that_stops_answering_does_not_hold_the_exit(self):
        forms = [Form(point, [*queue, "--wait"], stopped=True) for point in ("call", "call-shutdown")
                 for queue in QUEUES]
        self.run_forms(forms, SLOW_RUNS, workers=8)

    def test_objects_kept_in_globals_and_statics(self):
        # A queue made by a global's initialiser, before main.
        forms = [Form(point, ["--serial-queue", "--keep", "queue:start"], variables={"EXIT_HOST_QUEUE_AT_START": "1"})
                 for point in ("client", "user")]
        for queue in QUEUES:
            for where in ("global", "static"):
                objects = ["client", "user", "service"] + (["queue"] if queue else [])
                forms += [Form("user", [*queue, "--keep", f"{kept}:{where}"]) for kept in objects]
        with RunningService(TOKEN, lifetime=SERVICE_LIFETIME) as service:
            for queue in QUEUES:
                for where in ("global", "static"):
                    objects = ["client", "user", "service", "call"] + (["queue"] if queue else [])
                    forms += [Form("call", [*queue, "--keep", f"{kept}:{where}"], service) for kept in objects]
            self.run_forms(forms, GLOBAL_RUNS)

    def test_a_wrong_command_line_is_refused(self):
        for arguments in (["nowhere"], ["user", "--keep", "client"], ["call"], ["user", "--frobnicate"]):
            done = subprocess.run([PROGRAM, *arguments], stderr=subprocess.PIPE, text=True, timeout=RUN_LIMIT)
            self.assertEqual(done.returncode, 2, arguments)
            self.assertIn("usage: exit_host", done.stderr)


if __name__ == "__main__":
    require_service()
    PROGRAM = sys.argv.pop(1)
    unittest.main(verbosity=2)
