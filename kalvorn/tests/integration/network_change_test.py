"""kalvorn-cli across a change of the client's address, in a network namespace of its own: the
namespace gets a veth link "en0" (Wi-Fi by its name) with 192.0.2.10/24 and the default route,
the reference call service listens on 127.0.0.1 inside it, and once the client is connected the
address moves to 198.51.100.20. The network status monitor reports the change; the connection is
suspended for it and resumes: the notification channel is opened again and subscribed. An
established call lives through the same change: its service is unavailable, then available once
the refresh re-offer after the resume was answered, and the call ends as asked.

    network_change_test.py KALVORN-CLI [unittest arguments]

Needs root for the namespace (see tools/test-support/network_namespace.py).
"""
import os
import subprocess
import sys
import threading
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "peer"))
sys.path.insert(0, os.path.join(HERE, "..", "..", "..", "tools", "test-support"))

from network_namespace import add_link, enter_network_namespace, ip  # noqa: E402
from reference_service_client import RunningService, require_service  # noqa: E402

CLI = None
TOKEN = "network-change-token-7e21"
# The client's first recovery delay (200 to 400 ms, should the resume fail), and how long the
# connection may take to come back after the change, the quiet period of 500 ms and that delay: the
# command ends as soon as it is back, or over.
RECOVERY = ["--recovery-ms", "200", "--reconnects", "1", "--seconds", "10"]
STEP_LIMIT = 60
RUN_LIMIT = 120
CHANGE = "== the client's address changes"


def change_address():
    # Onto another network on the same link, the default route kept all along: the network stays
    # available. (Within one subnet the new address would be a secondary one, which the kernel by
    # default deletes with the primary: no address left, the network gone.)
    ip("address", "add", "198.51.100.20/24", "dev", "en0")
    ip("route", "replace", "default", "via", "198.51.100.1", "dev", "en0")
    ip("address", "del", "192.0.2.10/24", "dev", "en0")


def run_across_address_change(arguments, trigger):
    """Runs kalvorn-cli with the arguments, changes the address once a line starting with the
    trigger is printed, and returns (lines with the change marked, exit status, errors)."""
    with subprocess.Popen([CLI, *arguments], stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True) as process:
        return watch(process, trigger)


def watch(process, trigger):
    lines = []

    def read():
        for line in process.stdout:
            lines.append(line.rstrip("\n"))
            if line.startswith(trigger) and CHANGE not in lines:
                change_address()
                lines.append(CHANGE)

    errors = []
    readers = [threading.Thread(target=read), threading.Thread(target=lambda: errors.append(process.stderr.read()))]
    for reader in readers:
        reader.start()
    try:
        process.wait(timeout=RUN_LIMIT)
    except subprocess.TimeoutExpired:
        process.kill()
        process.wait()
    for reader in readers:
        reader.join(STEP_LIMIT)
    errors = "".join(errors)
    return lines, process.returncode, errors


def service_lines(lines):
    return [line for line in lines if line.startswith(("established", "service ", "ended ", "failed: "))]


def add_network():
    add_link("en0", "veth-en0", "192.0.2.10/24")
    ip("route", "add", "default", "via", "192.0.2.1", "dev", "en0")


def remove_network():
    # Its peer and routes go with it.
    ip("link", "del", "en0")


def run_in_network(cls, command, arguments, trigger):
    """For the test class: a fresh network, the service in it, the command run across the address
    change; the lines, status, errors, a report and the service's state kept on the class."""
    add_network()
    cls.addClassCleanup(remove_network)
    with RunningService(TOKEN, lifetime=RUN_LIMIT) as service:
        cls.lines, cls.status, cls.errors = run_across_address_change(
            [command, "--service", service.url, "--token", TOKEN, "--ca", service.ca, "--log-level", "error",
             *arguments], trigger)
        cls.state = service.state()
    cls.report = "\n".join(cls.lines) + "\nstderr:\n" + cls.errors


class NetworkChangeTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        run_in_network(cls, "connect", RECOVERY, "connected")
        cls.violations = cls.state["violations"]

    def after_change(self):
        self.assertIn(CHANGE, self.lines, "the client never connected:\n" + self.report)
        return self.lines[self.lines.index(CHANGE) + 1:]

    def test_the_address_change_suspends_the_connection(self):
        self.assertIn("suspended", self.after_change(), self.report)
        self.assertEqual(self.violations, [], "the client broke the protocol")

    def test_the_connection_recovers_after_the_address_change(self):
        # Resumed, not recovered after a failure: the network stayed available.
        after = self.after_change()
        suspended = after.index("suspended")
        self.assertIn("resumed", after[suspended + 1:], self.report)
        failures = ("resume failed", "disconnected", "connection failed")
        self.assertFalse([line for line in after if line.startswith(failures)], self.report)
        self.assertIn("session terminated", after, self.report)
        self.assertEqual(self.status, 0, self.report)


class CallAcrossNetworkChangeTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        run_in_network(cls, "call", ["--to", "1000", "--seconds", "2"], "established")

    def test_an_established_call_survives_the_address_change(self):
        self.assertIn(CHANGE, self.lines, "the call was never established:\n" + self.report)
        self.assertEqual(service_lines(self.lines),
                         ["established", "service unavailable", "service available", "ended local"], self.report)
        self.assertEqual(self.status, 0, self.report)
        self.assertEqual(self.state["violations"], [], "the client broke the protocol")
        session = next(iter(self.state["sessions"].values()))
        media = next(iter(session["media"].values()))
        self.assertEqual([reoffer["action"] for reoffer in media.get("reoffers", [])], ["UNKNOWN_ACTION"],
                         "the refresh re-offer after the resume")
        self.assertEqual(list(session["calls"].values()), ["ended"])


if __name__ == "__main__":
    enter_network_namespace()
    require_service()
    CLI = sys.argv.pop(1)
    unittest.main(verbosity=2)
