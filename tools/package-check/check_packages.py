#!/usr/bin/python3
"""The Debian packages that kit.sh installs ship no service: no package on the lists of
tools/debian-packages/, nor any package it depends on, installs a systemd service or socket unit,
or an init script that starts in the multi-user runlevels (2 to 5; a script of runlevel S only
sets things up at boot). Dependencies every Debian system has (essential, or of priority required
or important) are not followed; of alternatives, one that the lists already bring is taken, else
the first one installed.

Only installed packages can be looked at (dpkg): the lists' packages that are not installed are
named, and left unchecked. Exit status 1 names each service and how the lists bring it.

usage: check_packages.py FOLDER     the lists (*.txt) in FOLDER
       check_packages.py --self-test
"""
import collections
import glob
import re
import subprocess
import sys
import tempfile

UNIT = re.compile(r"^(/usr)?/lib/systemd/system/[^/]+\.(service|socket)$")
INIT_SCRIPT = re.compile(r"^/etc/init\.d/[^/]+$")
BASE_PRIORITIES = ("required", "important")

Package = collections.namedtuple("Package", "base depends")


def listed_packages(folder):
    """Each package of the folder's lists, with the first list that names it."""
    lists = {}
    for path in sorted(glob.glob(folder + "/*.txt")):
        with open(path) as lines:
            for line in lines:
                name = line.strip()
                if name and not name.startswith("#"):
                    lists.setdefault(name, path.rsplit("/", 1)[-1])
    return lists


def dependency_groups(field):
    """"a (>= 1) | b, c:any" as [["a", "b"], ["c"]]."""
    groups = []
    for group in field.split(","):
        names = [alternative.split()[0].split(":")[0] for alternative in group.split("|") if alternative.strip()]
        if names:
            groups.append(names)
    return groups


def installed_packages():
    """The installed packages, and the installed providers of each virtual package."""
    output = subprocess.run(
        ["dpkg-query", "-W", "-f=${Package}\t${db:Status-Abbrev}\t${Essential}\t${Priority}\t"
         "${Pre-Depends}, ${Depends}\t${Provides}\n"],
        check=True, capture_output=True, text=True).stdout
    packages, providers = {}, collections.defaultdict(list)
    for line in output.splitlines():
        name, status, essential, priority, depends, provides = line.split("\t")
        if status[1:2] != "i":
            continue
        packages[name] = Package(essential == "yes" or priority in BASE_PRIORITIES, dependency_groups(depends))
        for group in dependency_groups(provides):
            providers[group[0]].append(name)
    return packages, providers


def starts_in_multi_user_runlevels(path):
    """An init script's LSB header names a runlevel of 2 to 5 (a script without one is taken to)."""
    try:
        with open(path, errors="replace") as script:
            match = re.search(r"^#\s*Default-Start:(.*)$", script.read(), re.MULTILINE)
    except OSError:
        return True
    return match is None or bool(set(match.group(1).split()) & set("2345"))


def service_files():
    """{package: its unit files and multi-user init scripts}, of every installed package."""
    paths = [path for folder in ("/lib/systemd/system", "/usr/lib/systemd/system")
             for path in glob.glob(folder + "/*.service") + glob.glob(folder + "/*.socket")]
    paths += [path for path in glob.glob("/etc/init.d/*") if starts_in_multi_user_runlevels(path)]
    owners = collections.defaultdict(list)
    if not paths:
        return owners
    # dpkg knows a file by the path its package gave (/lib or /usr/lib): the other is not found.
    output = subprocess.run(["dpkg-query", "-S", *paths], capture_output=True, text=True).stdout
    for line in output.splitlines():
        match = re.match(r"^([^ ].*?): (/.*)$", line)
        if match and not line.startswith("diversion by ") and (UNIT.match(match[2]) or INIT_SCRIPT.match(match[2])):
            for package in match[1].split(", "):
                owners[package.split(":")[0]].append(match[2])
    return owners


def find_services(lists, packages, providers, services):
    """(problems, unchecked): a line for each service the lists bring, and the listed packages
    that are not installed."""
    unchecked = [name for name in lists if name not in packages]
    brought_by = {name: None for name in lists if name in packages}
    queue = collections.deque(brought_by)
    while queue:
        package = queue.popleft()
        for group in packages[package].depends:
            candidates = [name for name in group if name in packages]
            candidates += [provider for name in group for provider in providers.get(name, [])]
            if not candidates or any(candidate in brought_by for candidate in candidates):
                continue
            if not packages[candidates[0]].base:
                brought_by[candidates[0]] = package
                queue.append(candidates[0])
    problems = []
    for package in brought_by:
        if package in services:
            chain, parent = [package], brought_by[package]
            while parent is not None:
                chain.append(parent)
                parent = brought_by[parent]
            problems.append("%s ships %s (%s, from %s)" % (package, ", ".join(sorted(services[package])),
                                                             " <- ".join(chain), lists[chain[-1]]))
    return problems, unchecked


def self_test():
    lists = {"peer-tools": "test.txt", "program-alone": "test.txt", "gui-lib": "test.txt", "absent": "bench.txt"}
    packages = {
        "peer-tools": Package(False, [["libc6"], ["peer-daemon"]]),
        "peer-daemon": Package(False, []),
        "program-alone": Package(False, [["libc6"], ["systemd"]]),
        "gui-lib": Package(False, [["default-session-bus", "session-bus"]]),
        "session-bus-program": Package(False, []),
        "session-bus-service": Package(False, []),
        "libc6": Package(True, []),
        "systemd": Package(True, []),
    }
    providers = {"default-session-bus": ["session-bus-service"], "session-bus": ["session-bus-program",
                                                                                 "session-bus-service"]}
    services = {"peer-daemon": ["/lib/systemd/system/peer.service"], "systemd": ["/lib/systemd/system/a.service"],
                "session-bus-service": ["/lib/systemd/system/bus.socket"]}
    cases = [
        # A listed package's dependency ships a unit; base packages are not followed.
        (lists, ["peer-daemon ships /lib/systemd/system/peer.service (peer-daemon <- peer-tools, from test.txt)",
                 "session-bus-service ships /lib/systemd/system/bus.socket "
                 "(session-bus-service <- gui-lib, from test.txt)"]),
        # An alternative the lists bring is taken in place of the first.
        (dict(lists, **{"session-bus-program": "test.txt"}),
         ["peer-daemon ships /lib/systemd/system/peer.service (peer-daemon <- peer-tools, from test.txt)"]),
        # A listed package that ships one.
        ({"peer-daemon": "bench.txt"}, ["peer-daemon ships /lib/systemd/system/peer.service (peer-daemon, from "
                                        "bench.txt)"]),
    ]
    failed = 0
    for case_lists, expected in cases:
        problems, unchecked = find_services(case_lists, packages, providers, services)
        if sorted(problems) != sorted(expected):
            print("lists %s: found %s, expected %s" % (sorted(case_lists), problems, expected))
            failed = 1
        if unchecked != [name for name in case_lists if name == "absent"]:
            print("lists %s: unchecked %s" % (sorted(case_lists), unchecked))
            failed = 1
    init = [("# Default-Start:     2 3 4 5\n", True), ("# Default-Start:     S\n", False), ("", True)]
    with tempfile.TemporaryDirectory() as folder:
        for header, expected in init:
            with open(folder + "/script", "w") as script:
                script.write("#!/bin/sh\n### BEGIN INIT INFO\n" + header + "### END INIT INFO\n")
            if starts_in_multi_user_runlevels(script.name) != expected:
                print("init script %r: expected %s" % (header, expected))
                failed = 1
    return failed


def main():
    if sys.argv[1:] == ["--self-test"]:
        return self_test()
    if len(sys.argv) != 2:
        print(__doc__, file=sys.stderr)
        return 2
    lists = listed_packages(sys.argv[1])
    packages, providers = installed_packages()
    problems, unchecked = find_services(lists, packages, providers, service_files())
    if unchecked:
        print("not installed, so not checked: " + " ".join("%s (%s)" % (name, lists[name]) for name in unchecked))
    for problem in problems:
        print("a service: " + problem)
    if not problems:
        print("%d listed packages checked: none brings a service" % (len(lists) - len(unchecked)))
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
