"""Python tests that need outside programs:

    from outside_programs import require_programs, run
    require_programs("ffmpeg", "x264")

A missing program ends the test with status 1 and the program's name when the environment
variable CI is set, and with status 77 (the tests' SKIP_RETURN_CODE) and the same message
otherwise. run() runs a helper command and ends the test with its name and errors when it fails.
"""
import os
import shutil
import subprocess
import sys

SKIPPED = 77


def require_programs(*programs):
    missing = [program for program in programs if shutil.which(program) is None]
    if not missing:
        return
    if os.environ.get("CI"):
        print(f"{' '.join(missing)}: not installed (needed by this test; CI is set)", file=sys.stderr)
        sys.exit(1)
    print(f"{' '.join(missing)}: not installed: skipped")
    sys.exit(SKIPPED)


def run(*command, **options):
    """Runs a helper command; its failure ends the test with the command's name and errors."""
    options.setdefault("stdout", subprocess.DEVNULL)
    result = subprocess.run(command, stderr=subprocess.PIPE, **options)
    if result.returncode != 0:
        errors = result.stderr.decode(errors="replace").strip() if result.stderr else ""
        print(f"{command[0]} failed with status {result.returncode}: {errors}", file=sys.stderr)
        sys.exit(1)
    return result
