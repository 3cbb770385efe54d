"""A program with undefined behaviour, run as the test runners run programs. In a UBSan build run
through kit.sh it must end in SIGABRT (UBSAN_OPTIONS with abort_on_error=1), never with exit
status 1, which a runner could take for the program's own failure; and program_exit.ended_badly
must tell a crash in either form (a signal, or a report with exit status 1).

    sanitizer_signal_test.py PROBE      PROBE "-": not a UBSan build, skipped
"""
import os
import signal
import subprocess
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "test-support"))

from outside_programs import SKIPPED  # noqa: E402
from program_exit import ended_badly, how_it_ended  # noqa: E402


def run(probe, **environment):
    return subprocess.run([probe], stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True, timeout=60,
                          env=dict(os.environ, **environment))


def main():
    probe = sys.argv[1]
    if probe == "-":
        print("not a UBSan build (KIT_SANITIZE has no \"undefined\"): there is no probe to run: skipped")
        return SKIPPED
    failures = []
    result = run(probe)
    crash = ended_badly(result.returncode, result.stderr)
    if result.returncode != -signal.SIGABRT:
        failures.append(f"the probe ended with {how_it_ended(result.returncode)}, not SIGABRT: UBSAN_OPTIONS is "
                        f"{os.environ.get('UBSAN_OPTIONS')!r}; ./kit.sh sanitize sets abort_on_error=1")
    if crash is None or "runtime error" not in crash or result.stdout:
        failures.append(f"no report before the end: {crash!r}, output {result.stdout!r}, errors {result.stderr!r}")
    # A run whose runtime exits instead: the report still marks it as a crash.
    exited = run(probe, UBSAN_OPTIONS="halt_on_error=1:abort_on_error=0")
    if exited.returncode != 1 or "runtime error" not in (ended_badly(exited.returncode, exited.stderr) or ""):
        failures.append(f"with abort_on_error=0: {how_it_ended(exited.returncode)}, "
                        f"seen as {ended_badly(exited.returncode, exited.stderr)!r}")
    for failure in failures:
        print(failure)
    if not failures:
        print(crash)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
