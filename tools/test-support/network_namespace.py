"""Python tests that change links, addresses and routes run in a network namespace of their own:

    from network_namespace import enter_network_namespace, ip, add_link
    enter_network_namespace()          # runs this script again under `unshare -n`; returns there
    add_link("en0", "veth-en0", "192.0.2.10/24")
    ip("route", "add", "default", "via", "192.0.2.1", "dev", "en0")

Everything the script starts afterwards (peers, kalvorn-cli) shares the namespace, whose
loopback link is up. A namespace takes root: a test that cannot have one fails with the reason
when the environment variable CI is set, and is skipped (status 77) with the same reason
otherwise.
"""
import os
import subprocess
import sys

from outside_programs import SKIPPED, require_programs, run

INSIDE = "KIT_IN_NETWORK_NAMESPACE"


def enter_network_namespace():
    if os.environ.get(INSIDE) == "1":
        ip("link", "set", "lo", "up")
        return
    require_programs("unshare", "ip")
    probe = subprocess.run(["unshare", "-n", "true"], stderr=subprocess.PIPE, text=True)
    if probe.returncode != 0:
        reason = ("this test changes links, addresses and routes, so it runs in a network namespace of its own "
                  "(unshare -n), which needs root: " + probe.stderr.strip())
        if os.environ.get("CI"):
            print(reason + " (CI is set)", file=sys.stderr)
            sys.exit(1)
        print(reason + ": skipped")
        sys.exit(SKIPPED)
    sys.stdout.flush()
    environment = dict(os.environ, **{INSIDE: "1"})
    os.execvpe("unshare", ["unshare", "-n", sys.executable, *sys.argv], environment)


def ip(*arguments):
    """Runs ip with the arguments; a failure ends the test with the command's errors."""
    run("ip", *arguments)


def add_link(name, peer, *addresses):
    """A veth pair with both ends up, the named end with the addresses ("address/prefix")."""
    ip("link", "add", name, "type", "veth", "peer", "name", peer)
    ip("link", "set", name, "up")
    ip("link", "set", peer, "up")
    for address in addresses:
        ip("address", "add", address, "dev", name)
