#!/usr/bin/python3
"""`zentrava-cli decode` and `rtp-decode` exit with 0 only when every picture came out whole:
a table of damaged, cut and empty inputs, each with the exit status and the words of the reason
the command must give; `encode` of an input without one whole picture exits 1 with its reason. Both commands read their input as a stream: a 64 MB input leaves the
command far below 64 MB of memory.

usage: exit_status_test.py ZENTRAVA_CLI WORK_DIR
"""
import os
import re
import resource
import shutil
import subprocess
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "test-support"))
from outside_programs import require_programs, run  # noqa: E402
from cli_test_support import framed, packets, report  # noqa: E402

WIDTH, HEIGHT, FRAMES = 176, 144, 30
START = b"\x00\x00\x01"


def nal_units(stream):
    """(offset, type) of every NAL unit of an Annex B stream."""
    units = []
    i = stream.find(START)
    while i >= 0:
        units.append((i + 3, stream[i + 3] & 0x1F))
        i = stream.find(START, i + 3)
    return units


def unit_start(stream, offset):
    """Where the start code of the NAL unit at offset begins, with its leading zero bytes."""
    i = offset - 3
    while i > 0 and stream[i - 1] == 0:
        i -= 1
    return i


def marked(packet, marker=True):
    """The packet with its marker bit set or cleared."""
    return packet[:1] + bytes([(packet[1] & 0x7F) | (0x80 if marker else 0)]) + packet[2:]


def rtp(sequence, timestamp, marker, payload):
    return bytes([0x80, (0x80 if marker else 0) | 96]) + sequence.to_bytes(2, "big") + \
        timestamp.to_bytes(4, "big") + (0x1234).to_bytes(4, "big") + payload


def max_rss_kib(command):
    """Peak resident memory of a command run in a child of its own, in KiB, and its exit status."""
    probe = ("import resource, subprocess, sys\n"
             "status = subprocess.run(sys.argv[1:], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL).returncode\n"
             "print(resource.getrusage(resource.RUSAGE_CHILDREN).ru_maxrss, status)\n")
    result = subprocess.run([sys.executable, "-c", probe] + command, stdout=subprocess.PIPE, text=True, check=True)
    rss, status = result.stdout.split()
    return int(rss), int(status)


def main():
    cli, work = sys.argv[1], sys.argv[2]
    require_programs("ffmpeg", "x264")
    shutil.rmtree(work, ignore_errors=True)
    os.makedirs(work)
    path = lambda name: os.path.join(work, name)  # noqa: E731

    run("ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i", f"testsrc2=size={WIDTH}x{HEIGHT}:rate=30", "-frames:v",
        str(FRAMES), "-pix_fmt", "yuv420p", "-f", "rawvideo", path("source.yuv"))
    # Four slices a picture, so that a stream can end between the slices of one.
    run("x264", "--quiet", "--input-res", f"{WIDTH}x{HEIGHT}", "--fps", "30", "--threads", "1", "--bframes", "0",
        "--slices", "4", "-o", path("stream.264"), path("source.yuv"))
    run(cli, "encode", path("source.yuv"), str(WIDTH), str(HEIGHT), path("stream.rtp"))
    with open(path("stream.264"), "rb") as f:
        stream = f.read()
    with open(path("stream.rtp"), "rb") as f:
        rtp_packets = packets(f.read())
    units = nal_units(stream)
    idr = next(offset for offset, kind in units if kind == 5)
    slices = [offset for offset, kind in units if kind in (1, 5)]
    second_p = slices[8]  # first slice of the third picture
    next_slice = slices[9]
    sps_pps = stream[:unit_start(stream, idr)]

    damaged = bytearray(stream)
    for i in range(second_p + 8, unit_start(stream, next_slice)):
        damaged[i] ^= 0x5A

    # (command, name, input bytes, exit status, words the reason must hold)
    cases = [
        ("decode", "whole stream", stream, 0, r"30 pictures"),
        ("decode", "cut inside the key frame's slice", stream[:idr + 200], 1,
         r"picture 1 is not whole: .*\(flags 0x[0-9a-f]+\)"),
        ("decode", "cut at half", stream[:len(stream) // 2], 1, r"(is not whole|ends inside picture).*flags 0x"),
        ("decode", "cut between the slices of a picture", stream[:unit_start(stream, slices[10])], 1,
         r"the input ends inside picture 3: .*closed before all its macroblocks.*\(flags 0x80000\)"),
        ("decode", "a picture's slice lost", stream[:unit_start(stream, second_p)] + stream[unit_start(stream, next_slice):], 1,
         r"not whole|refused|flagged"),
        ("decode", "a picture's slice damaged", bytes(damaged), 1, r"(not whole|refused|flagged).*flags 0x"),
        ("decode", "empty file", b"", 1, r"no NAL unit in the input"),
        ("decode", "parameter sets only", sps_pps, 1, r"no picture decoded"),
        ("decode", "no start code", b"\x12" * 5000, 1, r"no NAL unit in the input"),
        ("rtp-decode", "whole stream", framed(rtp_packets), 0, r"30 pictures"),
        ("rtp-decode", "a packet lost", framed(rtp_packets[:5] + rtp_packets[6:]), 1,
         r"a picture was lost \(status -9991\)"),
        ("rtp-decode", "the last packet cut short", framed(rtp_packets)[:-7], 1, r"the input is truncated"),
        ("rtp-decode", "a length cut short", framed(rtp_packets) + b"\x05", 1, r"the input is truncated"),
        ("rtp-decode", "the last frame without its marker", framed(rtp_packets[:-1] + [marked(rtp_packets[-1], False)]),
         1, r"ends inside a frame"),
        ("rtp-decode", "empty file", b"", 1, r"no packet in the input"),
        ("rtp-decode", "parameter sets only", framed([rtp_packets[0], marked(rtp_packets[1])]), 1,
         r"no picture decoded"),
    ]
    failures = []
    for command, name, data, status, reason in cases:
        source = path("case.in")
        with open(source, "wb") as f:
            f.write(data)
        result = subprocess.run([cli, command, source, path("case.yuv")], stderr=subprocess.PIPE, text=True)
        errors = result.stderr.strip()
        if result.returncode != status:
            failures.append(f"{command}, {name}: exit status {result.returncode}, not {status}: {errors}")
        elif not re.search(reason, errors):
            failures.append(f"{command}, {name}: no /{reason}/ in: {errors}")
        elif status != 0 and len([line for line in errors.splitlines() if "failed:" in line]) != 1:
            failures.append(f"{command}, {name}: not one line of reason: {errors}")

    # encode: no whole picture in the input, no stream.
    picture = WIDTH * HEIGHT * 3 // 2
    for name, data in (("empty file", b""), ("a picture but one byte", b"\x12" * (picture - 1))):
        with open(path("case.in"), "wb") as f:
            f.write(data)
        result = subprocess.run([cli, "encode", path("case.in"), str(WIDTH), str(HEIGHT), path("case.rtp")],
                                stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
        errors = result.stderr.strip()
        wanted = f"zentrava-cli encode: {path('case.in')} holds no whole picture of {WIDTH}x{HEIGHT} ({picture} bytes)"
        if result.returncode != 1 or errors != wanted or result.stdout:
            failures.append(f"encode, {name}: exit status {result.returncode}, stdout {result.stdout!r}: {errors}")

    # --help: the usage on standard output, exit status 0.
    for command in ("decode", "rtp-decode", "encode"):
        result = subprocess.run([cli, command, "--help"], stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
        if result.returncode != 0 or not result.stdout.startswith(f"usage: zentrava-cli {command} "):
            failures.append(f"{command} --help: exit status {result.returncode}, {result.stdout.strip()}")

    # Files that cannot be read or made: exit status 1, a reason that names the command and the file.
    missing_dir = path("missing") + "/out.yuv"
    with open(path("case.in"), "wb") as f:
        f.write(stream)
    for command, arguments, reason in (
            ("decode", [path("nothing.264"), path("case.yuv")], "cannot open"),
            ("decode", [path("case.in"), missing_dir], "cannot create"),
            ("rtp-decode", [path("stream.rtp"), missing_dir], "cannot create"),
            ("fec", [path("nothing.rtp"), path("out.rtp"), "--scheme", "xor", "--loss", "0", "--seed", "1"],
             "cannot open")):
        result = subprocess.run([cli, command] + arguments, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)
        if result.returncode != 1 or not re.search(rf"^zentrava-cli {command}: {reason} ", result.stderr, re.M):
            failures.append(f"{command} {arguments}: exit status {result.returncode}, {result.stderr.strip()}")

    # Streaming: 64 MB of input, one picture and then filler data (NAL unit type 12 in Annex B,
    # frames of filler in RTP, which decode to no picture).
    # Sanitizer builds keep freed memory in quarantine and shadow every byte: no bound there.
    limit_kib = float("inf") if os.environ.get("KIT_SANITIZED") else 40 * 1024
    filler = b"\x00\x00\x00\x01\x0c" + b"\xff" * (1 << 20) + b"\x80"
    with open(path("big.264"), "wb") as f:
        f.write(stream[:unit_start(stream, slices[4])])
        for _ in range(64):
            f.write(filler)
    rss, status = max_rss_kib([cli, "decode", path("big.264"), path("big.yuv")])
    if status != 0 or rss > limit_kib:
        failures.append(f"decode of 64 MB: exit status {status}, {rss} KiB resident (limit {limit_kib})")
    with open(path("big.rtp"), "wb") as f:
        f.write(framed(rtp_packets[:3]))
        payload = b"\x0c" + b"\xff" * 60000 + b"\x80"
        for n in range(1100):
            f.write(framed([rtp(1000 + n, 90000 + 3000 * n, True, payload)]))
    rss, status = max_rss_kib([cli, "rtp-decode", path("big.rtp"), path("big.yuv")])
    if status != 1 or rss > limit_kib:
        failures.append(f"rtp-decode of 64 MB: exit status {status}, {rss} KiB resident (limit {limit_kib})")

    return report(failures, work)


if __name__ == "__main__":
    sys.exit(main())
