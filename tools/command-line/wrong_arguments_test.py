"""Both command-line tools on wrong arguments, on help and on output that cannot be written: every
command refuses wrong arguments with exit status 2 and one line "TOOL COMMAND: reason" first on
standard error; -h or --help anywhere on the line prints the command's help on standard output,
exit status 0; help lines fit in 100 columns; a command whose standard output is a full device or
a pipe without a reader exits 1 with "TOOL COMMAND: cannot write the output" (no SIGPIPE).

    wrong_arguments_test.py KALVORN-CLI ZENTRAVA-CLI
"""
import contextlib
import os
import re
import subprocess
import sys

# A file that is not SDP: this script.
NOT_SDP = os.path.abspath(__file__)

WIDTH = 100

# (tool, arguments, what the reason says)
WRONG = [
    ("kalvorn-cli", ["about", "extra"], "takes no arguments"),
    # The host API names its users itself: no option claims to take an ID.
    ("kalvorn-cli", ["client", "--user", "abc"], 'unexpected argument "--user"'),
    ("kalvorn-cli", ["client", "--log-level"], "--log-level needs a value"),
    ("kalvorn-cli", ["client", "--log-level", "loud"],
     '--log-level takes none, error, warning, info or debug, not "loud"'),
    ("kalvorn-cli", ["client", "--bogus"], 'unexpected argument "--bogus"'),
    ("kalvorn-cli", ["client", "alice"], 'unexpected argument "alice"'),
    ("kalvorn-cli", ["connect"], "--service takes the https URL"),
    ("kalvorn-cli", ["connect", "--token"], "--token needs a value"),
    ("kalvorn-cli", ["connect", "--token", "--seconds", "2"], "--token needs a value"),
    ("kalvorn-cli", ["connect", "--service", "https://127.0.0.1:1/d"], "--token takes the service token"),
    ("kalvorn-cli", ["connect", "--service", "http://127.0.0.1:1/d", "--token", "t"], "--service takes the https URL"),
    ("kalvorn-cli", ["connect", "--seconds", "-1"], "--seconds takes a whole number from 0 to 3600"),
    ("kalvorn-cli", ["connect", "--reconnects", "0"], "--reconnects takes a whole number from 1 to 100"),
    ("kalvorn-cli", ["connect", "--recovery-ms", "x"], "--recovery-ms takes a whole number from 1 to 300000"),
    ("kalvorn-cli", ["connect", "extra"], 'unexpected argument "extra"'),
    ("kalvorn-cli", ["connect", "--log-level", "all"], "--log-level takes none, error, warning, info or debug"),
    ("kalvorn-cli", ["connect", "--service", "https://127.0.0.1:1/d", "--token", "t", "--ca", "/nonexistent"],
     "--ca takes a PEM file"),
    ("kalvorn-cli", ["call", "--service", "https://127.0.0.1:1/d", "--token", "t"], "--to takes the address to call"),
    ("kalvorn-cli", ["call", "--to"], "--to needs a value"),
    ("kalvorn-cli", ["call", "--dtmf", "12x"], "--dtmf takes 1 to 64 of the keys 0-9 * # A-D"),
    ("kalvorn-cli", ["call", "--hold", "0"], "--hold takes a whole number from 1 to 3600"),
    ("kalvorn-cli", ["call", "--response-timeout", "0"], "--response-timeout takes a whole number from 1 to 600"),
    ("kalvorn-cli", ["call", "--token"], "--token needs a value"),
    ("kalvorn-cli", ["call", "--log-level", "--to"], "--log-level needs a value"),
    ("kalvorn-cli", ["sdp-offer", "--srtp"], "--srtp needs a value"),
    ("kalvorn-cli", ["sdp-offer", "--srtp", "none"], "--srtp takes best-effort, enforced or disabled"),
    ("kalvorn-cli", ["sdp-offer", "--answer"], "--answer needs a value"),
    ("kalvorn-cli", ["sdp-offer", "--answer", "/nonexistent.sdp"], "cannot read the answer file"),
    ("kalvorn-cli", ["sdp-offer", "--show-offer"], "--show-offer goes with --answer"),
    ("kalvorn-cli", ["sdp-offer", "--answer", NOT_SDP], f'"{NOT_SDP}" holds no SDP answer'),
    ("kalvorn-cli", ["sdp-offer", "--log-level", "5"], "--log-level takes none, error, warning, info or debug"),
    ("kalvorn-cli", ["sdp-offer", "offer"], 'unexpected argument "offer"'),
    ("zentrava-cli", ["decode"], "takes IN.264 and OUT.yuv; 0 arguments given"),
    ("zentrava-cli", ["decode", "a", "b", "c"], "takes IN.264 and OUT.yuv; 3 arguments given"),
    ("zentrava-cli", ["demo", "abc"], 'FRAMES is a whole number from 1 to 100000, not "abc"'),
    ("zentrava-cli", ["demo", "0"], "FRAMES is a whole number from 1 to 100000"),
    ("zentrava-cli", ["demo", "1", "2"], "takes at most one argument"),
    ("zentrava-cli", ["encode", "in.yuv", "64", "64"], "takes IN.yuv WIDTH HEIGHT OUT.rtp; 3 given"),
    ("zentrava-cli", ["encode", "in.yuv", "63", "64", "out.rtp"], "width and height must be even numbers"),
    ("zentrava-cli", ["encode", "in.yuv", "64", "64", "out.rtp", "--temporal-layers", "5"],
     "--temporal-layers takes a whole number from 1 to 4"),
    ("zentrava-cli", ["encode", "in.yuv", "64", "64", "out.rtp", "--spatial-layers"], "--spatial-layers needs a value"),
    ("zentrava-cli", ["encode", "in.yuv", "68", "68", "out.rtp", "--spatial-layers", "3"],
     "3 spatial layers need a size that halves to even numbers"),
    ("zentrava-cli", ["encode", "in.yuv", "64", "64", "out.rtp", "--bogus", "1"], 'unexpected argument "--bogus"'),
    ("zentrava-cli", ["fec", "in.rtp", "out.rtp"], "--scheme is missing"),
    ("zentrava-cli", ["fec", "in.rtp", "--scheme", "xor", "--loss", "5", "--seed", "1"], "takes IN.rtp and OUT.rtp; 1 given"),
    ("zentrava-cli", ["fec", "in.rtp", "out.rtp", "--scheme", "crc", "--loss", "5", "--seed", "1"],
     '--scheme takes xor or rs, not "crc"'),
    ("zentrava-cli", ["fec", "in.rtp", "out.rtp", "--scheme", "rs", "--loss", "101", "--seed", "1"],
     "--loss takes a percentage from 0 to 100"),
    ("zentrava-cli", ["fec", "in.rtp", "out.rtp", "--scheme", "rs", "--loss", "5", "--seed"], "--seed needs a value"),
    ("zentrava-cli", ["fec", "in.rtp", "out.rtp", "--scheme", "rs", "--loss", "5"], "--seed is missing"),
    ("zentrava-cli", ["rtp-decode", "in.rtp"], "takes IN.rtp and OUT.yuv; 1 given"),
    ("zentrava-cli", ["rtp-decode", "in.rtp", "out.yuv", "--max-temporal-id", "8"],
     "--max-temporal-id takes a whole number from 0 to 7"),
    ("zentrava-cli", ["rtp-decode", "a", "b", "c", "d"], 'unexpected argument "d"'),
    ("zentrava-cli", ["version", "extra"], "takes no arguments"),
]


# Commands that succeed and print on standard output, run with it on a full device and on a pipe whose
# reader is gone. The other commands
# (connect and call need a service, the zentrava-cli file commands their files) end through the same check.
LOST_OUTPUT = [
    ("kalvorn-cli", ["about"]),
    ("kalvorn-cli", ["client"]),
    ("kalvorn-cli", ["sdp-offer"]),
    ("kalvorn-cli", ["--help"]),
    ("kalvorn-cli", ["call", "--help"]),
    ("zentrava-cli", ["version"]),
    ("zentrava-cli", ["demo", "2"]),
]


def run(tool, arguments, stdout=subprocess.PIPE):
    return subprocess.run([TOOLS[tool]] + arguments, stdout=stdout, stderr=subprocess.PIPE, text=True, timeout=60)


@contextlib.contextmanager
def lost_output(place):
    """A descriptor that takes no output: the full device, or a pipe whose read end is closed."""
    if place == "/dev/full":
        with open(place, "w", encoding="ascii") as full:
            yield full
        return
    read_end, write_end = os.pipe()
    os.close(read_end)
    try:
        yield write_end
    finally:
        os.close(write_end)


def commands(tool):
    """The commands the tool's help lists."""
    result = run(tool, ["--help"])
    return [m.group(1) for m in re.finditer(r"^  ([a-z][a-z0-9-]*)", result.stdout, re.M)]


def long_lines(text):
    return [line for line in text.splitlines() if len(line) > WIDTH]


def main():
    failures = []
    for tool, arguments, reason in WRONG:
        result = run(tool, arguments)
        first = result.stderr.splitlines()[0] if result.stderr else ""
        prefix = f"{tool} {arguments[0]}: "
        if result.returncode != 2 or not first.startswith(prefix) or reason not in first:
            failures.append(f"{tool} {' '.join(arguments)}: exit {result.returncode}, first error line {first!r}, "
                            f"wanted {prefix!r} with {reason!r}")
        elif f"usage: {tool} {arguments[0]}" not in result.stderr or result.stdout:
            failures.append(f"{tool} {' '.join(arguments)}: no usage on stderr, or output on stdout")
    for tool in TOOLS:
        listed = commands(tool)
        untried = sorted(set(listed) - {arguments[0] for name, arguments, _ in WRONG if name == tool})
        if not listed or untried:
            failures.append(f"{tool}: commands without a wrong-arguments case: {untried or 'none listed'}")
        # The tool's own help and errors.
        for arguments, status in ((["-h"], 0), (["--help"], 0), (["help"], 0), ([], 2), (["no-such-command"], 2)):
            result = run(tool, arguments)
            shown = result.stdout if status == 0 else result.stderr
            if result.returncode != status or f"usage: {tool} COMMAND" not in shown or long_lines(shown):
                failures.append(f"{tool} {' '.join(arguments)}: exit {result.returncode}, help {shown!r}")
        # A command's help, wherever -h or --help stands.
        for command in listed:
            for arguments in ([command, "--help"], [command, "-h"], ["-h", command], [command, "x", "--help", "y"]):
                result = run(tool, arguments)
                if (result.returncode != 0 or not result.stdout.startswith(f"usage: {tool} {command}")
                        or result.stderr or long_lines(result.stdout)):
                    failures.append(f"{tool} {' '.join(arguments)}: exit {result.returncode}, "
                                    f"stdout {result.stdout!r}, stderr {result.stderr!r}")
    for place in ("/dev/full", "a closed pipe"):
        for tool, arguments in LOST_OUTPUT:
            with lost_output(place) as stdout:
                result = run(tool, arguments, stdout=stdout)
            said = f"{tool}: " if arguments[0].startswith("-") else f"{tool} {arguments[0]}: "
            if result.returncode != 1 or said + "cannot write the output" not in result.stderr:
                failures.append(f"{tool} {' '.join(arguments)} > {place}: exit {result.returncode}, "
                                f"stderr {result.stderr!r}")
    for failure in failures:
        print(failure)
    print(f"{len(WRONG)} wrong lines, {len(failures)} failures")
    return 1 if failures else 0


if __name__ == "__main__":
    TOOLS = {"kalvorn-cli": sys.argv[1], "zentrava-cli": sys.argv[2]}
    sys.exit(main())
