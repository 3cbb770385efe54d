"""Shared by the zentrava-cli test scripts: RFC 4571 framed RTP files and the end of a test."""
import shutil
import sys


def packets(framed):
    """The packets of an RFC 4571 framed file (a 16-bit big-endian length before each)."""
    result, i = [], 0
    while i + 2 <= len(framed):
        n = framed[i] << 8 | framed[i + 1]
        result.append(framed[i + 2:i + 2 + n])
        i += 2 + n
    return result


def framed(packet_list):
    return b"".join(len(p).to_bytes(2, "big") + p for p in packet_list)


def report(failures, work):
    """Prints the failures; removes the work folder when there are none. The exit status."""
    for failure in failures:
        print(failure, file=sys.stderr)
    if not failures:
        shutil.rmtree(work, ignore_errors=True)
    return 1 if failures else 0
