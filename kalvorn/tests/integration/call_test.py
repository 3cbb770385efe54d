"""kalvorn-cli call against the reference call service: one outgoing call through the kit's
host API, from the resource discovery to the termination of the service session, with the
call's states as the host sees them, and the calls that fail (refused, failed by the service,
not answered in time, the connection lost during the set-up, a refused token, an untrusted
certificate), a call stopped by a signal (and a second signal that ends the process at once),
and the far end ending the call while a request of the host waits.

    call_test.py KALVORN-CLI [unittest arguments]
"""
import concurrent.futures
import os
import signal
import subprocess
import sys
import threading
import time
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "peer"))
sys.path.insert(0, os.path.join(HERE, "..", "..", "..", "tools", "test-support"))

import service_protocol as proto  # noqa: E402
from program_exit import ended_badly  # noqa: E402
from reference_service_client import RunningService, require_service  # noqa: E402

CLI = None
TOKEN = "integration-token-7d3e"
RUN_LIMIT = 120
STATES = ("initiating", "remote alerting", "established", "held", "resumed", "ended ", "failed: ")
SERVICE = ("service unavailable", "service available")
# The answers the host's requests heard, as the command says them.
REQUESTS = ("hold failed: ", "resume failed: ", "video mode")


def state_lines(output):
    """The lines of the call's states, in order."""
    return [line for line in output.splitlines() if line.startswith(STATES)]


def call_lines(output):
    """The call's states, its service's losses and returns, and what the call service said of the
    call, in order."""
    return [line for line in output.splitlines()
            if line.startswith(STATES + SERVICE + ("call created", "call removed"))]


def request_lines(output):
    """What the host's requests heard, in order."""
    return [line for line in output.splitlines() if line.startswith(REQUESTS)]


def reoffers(service):
    """Each re-offer the service got for the session's call: its action and first media direction."""
    session = next(iter(service.state()["sessions"].values()))
    media = next(iter(session["media"].values()))
    return [f"{reoffer['action']} {reoffer['directions'][0]}" for reoffer in media.get("reoffers", [])]


class CallTest(unittest.TestCase):
    @staticmethod
    def command(service, *arguments, token=TOKEN, ca=True):
        command = [CLI, "call", "--service", service.url, "--token", token, "--to", "1000"]
        if ca:
            command += ["--ca", service.ca]
        return command + list(arguments)

    def call(self, service, *arguments, token=TOKEN, ca=True):
        run = subprocess.run(self.command(service, *arguments, token=token, ca=ca), stdout=subprocess.PIPE,
                             stderr=subprocess.PIPE, text=True, timeout=RUN_LIMIT)
        self.assertNotIn(token, run.stdout + run.stderr, "the token reached the output")
        return run

    def exchanges(self, service, last=None, limit=5.0):
        """The exchanges the service answered, once the last one named came (a client may end before
        the service has answered its last request), or by the limit."""
        deadline = time.monotonic() + limit
        state = service.state()
        while last and not any(e["name"] == last for e in state["exchanges"]) and time.monotonic() < deadline:
            time.sleep(0.05)
            state = service.state()
        self.assertEqual(state["violations"], [], "the client broke the protocol")
        # Session refreshes come when they are due, not at a step of the call.
        return [(e["name"], e["note"].split(" ")[0] if e["name"] == "notify" else "") for e in state["exchanges"]
                if e["name"] != "refresh"]

    def assertFailed(self, run, code, reason, cause=None):
        """One failure, with the host's error code, the cause the service or the transport gave
        (the text after the code's own), and the reason on the exit line."""
        self.assertEqual(run.returncode, 1, "stdout:\n" + run.stdout + "stderr:\n" + run.stderr)
        lines = state_lines(run.stdout)
        self.assertTrue(lines and lines[-1].startswith(f"failed: {code} "), run.stdout)
        if cause is not None:
            self.assertIn(cause, lines[-1])
        self.assertEqual(sum(line.startswith("failed: ") for line in lines), 1, "one failure")
        self.assertIn(reason, run.stderr)
        self.assertEqual(call_lines(run.stdout)[-1], "call removed", "the failed call was let go")

    def test_a_call_is_placed_established_held_resumed_and_ended(self):
        with RunningService(TOKEN, lifetime=60) as service:
            # With the library's error lines, which would tell of a failed terminate.
            run = self.call(service, "--dtmf", "12#", "--hold", "1", "--seconds", "1", "--log-level", "error")
            self.assertEqual(run.returncode, 0, "stdout:\n" + run.stdout + "stderr:\n" + run.stderr)
            self.assertEqual(call_lines(run.stdout), ["call created", "initiating", "remote alerting", "established",
                                                      "held", "resumed", "ended local", "call removed"])
            self.assertTrue(run.stdout.endswith("client shut down\n"), run.stdout)
            # The shutdown waited for the service's answer to the terminate.
            self.assertNotIn("OnTerminateSessionFailed", run.stderr)
            self.assertNotIn("still running after the client shut down", run.stderr)
            wire = self.exchanges(service, last="terminate")
            # A first connection activates the calls service; it asks for the calls list only on recovery.
            self.assertEqual(wire[:4], [("discovery", ""), ("websocket", ""), ("subscribe", ""), ("activation", "")],
                             wire)
            # Hold and resume: each a re-offer announced, then sent when the service asks for it.
            reoffer = [("notify", "processMediaRequest"), ("notify", "processMediaResponse")]
            self.assertEqual(wire[4:], [("create-call", ""), ("notify", "createMediaResponse"),
                                        ("notify", "processMediaResponse")] + reoffer * 2 +
                             [("end-call", ""), ("terminate", "")], wire)
            self.assertEqual(reoffers(service), ["HOLD sendonly", "UNHOLD sendrecv"])
            session = next(iter(service.state()["sessions"].values()))
            self.assertEqual(list(session["calls"].values()), ["ended"])
            self.assertTrue(session["terminated"])

    def test_a_video_call_prints_its_negotiated_video_channels(self):
        with RunningService(TOKEN, lifetime=60) as service:
            run = self.call(service, "--video", "--seconds", "1")
            self.assertEqual(run.returncode, 0, "stdout:\n" + run.stdout + "stderr:\n" + run.stderr)
            self.assertEqual(run.stderr, "", "a call that went well prints the command's own lines only")
            self.assertEqual(call_lines(run.stdout), ["call created", "initiating", "remote alerting", "established",
                                                      "ended local", "call removed"])
            video = [line for line in run.stdout.splitlines() if line.startswith("video ")]
            # Set before the start; negotiated by the first offer and its answer.
            self.assertEqual(video[0], "video mode 1", run.stdout)
            self.assertEqual(video[-1], "video channel 1: sendrecv", run.stdout)
            self.exchanges(service, last="terminate")
            session = next(iter(service.state()["sessions"].values()))
            media = next(iter(session["media"].values()))
            self.assertIn("m=video ", media["offer"])
            self.assertIn("m=video ", media["answer"])

    def test_a_call_survives_a_dropped_notification_channel(self):
        with RunningService(TOKEN, lifetime=60, arguments=["--call-outcome", "established-drop"]) as service:
            run = self.call(service, "--seconds", "1")
            self.assertEqual(run.returncode, 0, "stdout:\n" + run.stdout + "stderr:\n" + run.stderr)
            self.assertEqual(call_lines(run.stdout), ["call created", "initiating", "remote alerting", "established",
                                                      "service unavailable", "service available", "ended local",
                                                      "call removed"])
            self.exchanges(service, last="terminate")
            self.assertEqual(reoffers(service), ["UNKNOWN_ACTION sendrecv"], "the refresh after the return")
            session = next(iter(service.state()["sessions"].values()))
            self.assertEqual([channel["transport"] for channel in session["channels"]], ["websocket"] * 2)
            self.assertEqual(list(session["calls"].values()), ["ended"])

    def test_a_refused_create_call_fails_with_the_services_status(self):
        with RunningService(TOKEN, lifetime=60, arguments=["--fail", "create-call=404"]) as service:
            self.assertFailed(self.call(service), 200, "the call failed (200)",
                              "(service 404: create-call failed by the reference service)")

    def test_a_call_failure_fails_with_its_code_and_the_services_error(self):
        for outcome, code, cause in (("failure", 305, "(service 500)"),
                                     ("failure=5000010", 309, "(service 5000010: Call failed)"),
                                     ("failure=404000/1500", 200, "(service 404000: Call failed) retry after 2 s")):
            with self.subTest(outcome=outcome), \
                    RunningService(TOKEN, lifetime=60, arguments=["--call-outcome", outcome]) as service:
                self.assertFailed(self.call(service), code, f"the call failed ({code})", cause)

    def test_no_answer_in_time_fails_with_4(self):
        with RunningService(TOKEN, lifetime=60, arguments=["--call-outcome", "unanswered"]) as service:
            run = self.call(service, "--response-timeout", "1")
            self.assertFailed(run, 4, "no answer from the service in time", "(Response timeout timer expired.)")
            self.assertEqual(state_lines(run.stdout)[:2], ["initiating", "remote alerting"])

    def test_the_connection_lost_during_the_set_up_fails_with_102(self):
        with RunningService(TOKEN, lifetime=60, arguments=["--call-outcome", "drop"]) as service:
            self.assertFailed(self.call(service), 102, "the connection was lost")

    def test_bad_create_call_answers_are_named(self):
        for answer, reason in (("malformed", "the service document is malformed (Invalid json"),
                               ("huge", "the service's answer is too large (The response body is larger than"),
                               ("no-call-id",
                                "the service document cannot be used: Create call response has no callId.")):
            with self.subTest(answer=answer), \
                    RunningService(TOKEN, lifetime=60, arguments=["--create-call-answer", answer]) as service:
                self.assertFailed(self.call(service), 102, reason)

    def test_a_signal_ends_the_call_and_the_session_at_the_service(self):
        for number, status in ((signal.SIGINT, 130), (signal.SIGTERM, 143)):
            with self.subTest(signal=number.name), RunningService(TOKEN, lifetime=60) as service:
                with subprocess.Popen(self.command(service, "--seconds", "600"), stdout=subprocess.PIPE,
                                      stderr=subprocess.PIPE, text=True) as process:
                    lines = read_until(process, "established")
                    self.assertEqual(lines[-1:], ["established"], lines)
                    process.send_signal(number)
                    try:
                        stdout, stderr = process.communicate(timeout=RUN_LIMIT)
                    except subprocess.TimeoutExpired:
                        process.kill()
                        stdout, stderr = process.communicate()
                self.assertEqual(process.returncode, status, "stdout:\n" + stdout + "stderr:\n" + stderr)
                self.assertIn(f"kalvorn-cli call: stopped by {number.name}", stderr)
                self.assertEqual(call_lines("\n".join(lines) + "\n" + stdout)[-2:], ["ended local", "call removed"])
                self.assertTrue(stdout.endswith("client shut down\n"), stdout)
                wire = self.exchanges(service, last="terminate")
                self.assertEqual(wire[-2:], [("end-call", ""), ("terminate", "")], wire)
                session = next(iter(service.state()["sessions"].values()))
                self.assertEqual(list(session["calls"].values()), ["ended"])
                self.assertTrue(session["terminated"])

    def test_a_second_signal_ends_the_process_at_once(self):
        # The termination of the session waits at the service: the first signal's ending waits too.
        with RunningService(TOKEN, lifetime=60, arguments=["--delay", "terminate=50"]) as service, \
                subprocess.Popen(self.command(service, "--seconds", "600"), stdout=subprocess.PIPE,
                                 stderr=subprocess.PIPE, text=True) as process:
            lines = read_until(process, "established")
            process.send_signal(signal.SIGINT)
            # The call ended on the first signal; the session's end is pending.
            lines += read_until(process, "call removed")
            process.send_signal(signal.SIGINT)
            try:
                stdout, stderr = process.communicate(timeout=RUN_LIMIT)
            except subprocess.TimeoutExpired:
                process.kill()
                stdout, stderr = process.communicate()
        self.assertEqual(lines[-1:], ["call removed"], lines)
        self.assertEqual(process.returncode, -signal.SIGINT, "stdout:\n" + stdout + "stderr:\n" + stderr)
        self.assertNotIn("stopped by", stderr)

    def test_the_far_end_ends_the_call_while_a_request_waits(self):
        """The call ends at the far end, or fails, at each moment a request of the host may wait: the
        request hears error 5 after the call's last message, the command says so and exits as the
        call's end decides, never by a signal."""
        established = ["call created", "initiating", "remote alerting", "established"]
        over = ["ended remote", "call removed"]
        cases = [
            # name, service arguments, command arguments, the line after which the far end ends the
            # call (else the service's switch decides), call lines, request lines, status, reason
            ("held", [], ["--hold", "30"], "held", established + ["held"] + over, [], 0, None),
            ("hold", ["--end-call-at", "HOLD"], ["--hold", "1"], None, established + over, ["hold failed: 5 "],
             0, None),
            ("resume", ["--end-call-at", "UNHOLD"], ["--hold", "1"], None, established + ["held"] + over,
             ["resume failed: 5 "], 0, None),
            ("digits", ["--end-call-at", "established"], ["--dtmf", "0D", "--hold", "1"], None,
             established + over, ["hold failed: 5 "], 0, None),
            # During the service's own offer of new video.
            ("video change", ["--reoffer", "--end-call-at", "established"], ["--video", "--hold", "1"], None,
             established + over, ["video mode 1", "hold failed: 5 "], 0, None),
            # The service's offer cannot be answered: the call fails.
            ("failure", ["--unanswerable-reoffer"], ["--hold", "1"], None,
             established + ["failed: 402 Could not process remote media information.", "call removed"],
             ["hold failed: 5 "], 1, "the call failed (402)"),
        ]
        with concurrent.futures.ThreadPoolExecutor(len(cases)) as pool:
            runs = list(pool.map(lambda case: self.far_end_case(case[1], case[2], case[3]), cases))
        for (name, _, _, _, calls, requests, status, reason), (run, wire) in zip(cases, runs):
            with self.subTest(case=name):
                said = "stdout:\n" + run.stdout + "stderr:\n" + run.stderr
                self.assertIsNone(ended_badly(run.returncode, run.stderr), said)
                self.assertEqual(run.returncode, status, said)
                self.assertEqual(call_lines(run.stdout), calls, said)
                heard = request_lines(run.stdout)
                self.assertEqual(len(heard), len(requests), said)
                for line, start in zip(heard, requests):
                    self.assertTrue(line.startswith(start), said)
                self.assertTrue(run.stdout.endswith("client shut down\n"), said)
                if reason is None:
                    self.assertEqual(run.stderr, "", said)
                else:
                    self.assertIn(f"kalvorn-cli call: {reason}", run.stderr)
                # A call the far end ended is over at the service; a failed one is ended by the host.
                self.assertEqual(("end-call", "") in wire, any(line.startswith("failed: ") for line in calls), wire)
                self.assertEqual(wire[-1], ("terminate", ""), wire)

    def far_end_case(self, service_arguments, arguments, end_after):
        """One call against a service with the arguments; the far end ends the call once the line
        `end_after` was printed, when one is given. The run and the exchanges the service answered."""
        with RunningService(TOKEN, lifetime=60, arguments=service_arguments) as service, \
                subprocess.Popen(self.command(service, *arguments), stdout=subprocess.PIPE,
                                 stderr=subprocess.PIPE, text=True) as process:
            lines = read_until(process, end_after) if end_after else []
            if lines[-1:] == [end_after] and end_after:
                session, state = next(iter(service.state()["sessions"].items()))
                calls = f"https://{service.base}/rmx/s/{session}/calls"
                service.push(proto.telephony(calls, next(iter(state["calls"])), "callEnded"), session)
            try:
                stdout, stderr = process.communicate(timeout=RUN_LIMIT)
            except subprocess.TimeoutExpired:
                process.kill()
                stdout, stderr = process.communicate()
            run = subprocess.CompletedProcess(process.args, process.returncode,
                                              "".join(line + "\n" for line in lines) + stdout, stderr)
            return run, self.exchanges(service, last="terminate")

    def test_refused_token(self):
        with RunningService(TOKEN, lifetime=60) as service:
            run = self.call(service, token="not-the-token")
            self.assertFailed(run, 13, "the service refused the token", "(service 401: Invalid token)")
            self.assertEqual(service.state()["sessions"], {})

    def test_untrusted_certificate(self):
        with RunningService(TOKEN, lifetime=60) as service:
            run = self.call(service, ca=False)
            self.assertFailed(run, 26, "certificate is not trusted", "(unable to get local issuer certificate")
            self.assertEqual(service.state()["exchanges"], [], "a request reached an untrusted service")

    def test_unreachable_service(self):
        with RunningService(TOKEN, lifetime=60) as service:
            port = service.ready["port"]
        # Stopped: nothing listens on its port any more.
        run = subprocess.run([CLI, "call", "--service", f"https://127.0.0.1:{port}/rmx/discovery", "--token", TOKEN,
                              "--to", "1000"], stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True,
                             timeout=RUN_LIMIT)
        self.assertFailed(run, 102, "the service cannot be reached", "Couldn't connect to server")


def read_until(process, wanted, limit=RUN_LIMIT):
    """The lines the process prints up to the one wanted; killed when that does not come by its end or the
    limit."""
    lines = []
    done = threading.Event()

    def read():
        for line in process.stdout:
            lines.append(line.rstrip("\n"))
            if lines[-1] == wanted:
                break
        done.set()

    threading.Thread(target=read, daemon=True).start()
    if not done.wait(limit) or lines[-1:] != [wanted]:
        process.kill()
    return lines


if __name__ == "__main__":
    require_service()
    CLI = sys.argv.pop(1)
    unittest.main(verbosity=2)
