"""How a program that a test ran ended, for runners that must not take a crash for an exit status:

    from program_exit import ended_badly
    problem = ended_badly(result.returncode, result.stderr)  # None, or what ended the program

A sanitizer's report ends a program of a sanitizer build with SIGABRT (kit.sh sets abort_on_error
for ASan and UBSan); a report found in the program's errors counts as well, for a run whose
sanitizer was left to exit with a status instead.
"""
import re
import signal

REPORT = re.compile(r": runtime error: |ERROR: (Address|Leak|UndefinedBehavior|Thread)Sanitizer|"
                    r"WARNING: ThreadSanitizer")


def sanitizer_report(errors):
    """The first line of a sanitizer's report in the program's errors (text or bytes), or None."""
    if isinstance(errors, bytes):
        errors = errors.decode(errors="replace")
    for line in (errors or "").splitlines():
        if REPORT.search(line):
            return line.strip()
    return None


def how_it_ended(returncode):
    """"exit status N", or "killed by SIGNAME" for a negative status of the subprocess module."""
    if returncode >= 0:
        return f"exit status {returncode}"
    try:
        return f"killed by {signal.Signals(-returncode).name}"
    except ValueError:
        return f"killed by signal {-returncode}"


def ended_badly(returncode, errors=""):
    """None when the program ended with an exit status of its own; otherwise what ended it: a
    signal, a sanitizer's report, or both."""
    report = sanitizer_report(errors)
    if returncode >= 0 and report is None:
        return None
    return how_it_ended(returncode) + (f", after a sanitizer's report: {report}" if report else "")
