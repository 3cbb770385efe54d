#!/usr/bin/python3
"""`zentrava-cli fec` between the library's encoder and `rtp-decode`. For both schemes at 0, 2 and
10 % loss: the output holds the input's media packets byte for byte under their input numbers,
less the ones the summary line says are still missing. rtp-decode then exits 0 with the lossless
pictures when none is missing, and 1 with the reason when some are. A stream with padding, header
extensions and contributing sources comes back byte for byte too, and decodes to the same pictures. Then the command's answers to
bad input.

usage: fec_test.py ZENTRAVA_CLI WORK_DIR
"""
import os
import re
import shutil
import subprocess
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "test-support"))
from outside_programs import require_programs, run  # noqa: E402
from cli_test_support import framed, packets, report  # noqa: E402

SUMMARY = re.compile(r"^sent (\d+) packets \((\d+) media, (\d+) FEC\), lost (\d+) \((\d+) media, (\d+) FEC\), "
                     r"restored (\d+), media packets written (\d+), still missing (\d+)$")


def sequence(packet):
    return packet[2] << 8 | packet[3]


def protect(cli, source, output, scheme, loss, seed):
    """Runs fec; its summary as a dict, or the failure text."""
    result = subprocess.run([cli, "fec", source, output, "--scheme", scheme, "--loss", str(loss), "--seed",
                             str(seed)], stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
    match = SUMMARY.match(result.stdout.strip())
    if result.returncode != 0 or match is None:
        return f"exit {result.returncode}, output {result.stdout.strip()!r} {result.stderr.strip()!r}"
    names = ("sent", "media", "fec", "lost", "lost_media", "lost_fec", "restored", "written", "missing")
    return dict(zip(names, map(int, match.groups())))


def check_output(failures, what, summary, source, output):
    """The output: the input's packets in order, each byte for byte, less `missing` of them."""
    with open(source, "rb") as f:
        sent = packets(f.read())
    with open(output, "rb") as f:
        written = packets(f.read())
    numbers = {sequence(packet) for packet in written}
    expected = [packet for packet in sent if sequence(packet) in numbers]
    if written != expected:
        failures.append(f"{what}: the written packets differ from the input's")
    if summary["media"] != len(sent) or summary["written"] != len(written):
        failures.append(f"{what}: {summary} for {len(sent)} packets in and {len(written)} out")
    if summary["missing"] != len(sent) - len(written):
        failures.append(f"{what}: says {summary['missing']} missing, {len(sent) - len(written)} are")
    if summary["lost_media"] - summary["missing"] != summary["restored"]:
        failures.append(f"{what}: {summary['lost_media']} media packets lost, {summary['missing']} missing, "
                        f"but {summary['restored']} restored")


def with_shapes(stream):
    """The packets by turns with padding, a header extension, contributing sources, or all three."""
    shaped = []
    for n, packet in enumerate(stream):
        header, payload = bytearray(packet[:12]), packet[12 + 4 * (packet[0] & 0x0F):]
        kind = n % 4
        csrcs = b"\xc0\x00\x00\x01\xc0\x00\x00\x02" if kind in (2, 3) else b""
        extension = b"\xbe\xde\x00\x01\x10\xaa\x00\x00" if kind in (1, 3) else b""
        padding = b"\x00\x00\x03" if kind in (0, 3) else b""
        header[0] = 0x80 | (0x20 if padding else 0) | (0x10 if extension else 0) | len(csrcs) // 4
        shaped.append(bytes(header) + csrcs + extension + payload + padding)
    return shaped


def main():
    cli, work = os.path.abspath(sys.argv[1]), sys.argv[2]
    require_programs("ffmpeg")
    shutil.rmtree(work, ignore_errors=True)
    os.makedirs(work)

    def path(name):
        return os.path.join(work, name)

    run("ffmpeg", "-nostdin", "-v", "error", "-f", "lavfi", "-i", "testsrc2=size=640x360:rate=30", "-frames:v", "60",
        "-pix_fmt", "yuv420p", "-f", "rawvideo", path("in.yuv"))
    run(cli, "encode", path("in.yuv"), "640", "360", path("clean.rtp"))
    run(cli, "rtp-decode", path("clean.rtp"), path("clean.yuv"))
    with open(path("clean.yuv"), "rb") as f:
        clean = f.read()
    failures = []

    outcomes = {}  # scheme -> (runs with losses all restored, runs with packets still missing)
    for scheme in ("rs", "xor"):
        for loss in (0, 2, 10):
            for seed in (1, 2, 3):
                what = f"--scheme {scheme} --loss {loss} --seed {seed}"
                summary = protect(cli, path("clean.rtp"), path("out.rtp"), scheme, loss, seed)
                if isinstance(summary, str):
                    failures.append(f"{what}: {summary}")
                    continue
                check_output(failures, what, summary, path("clean.rtp"), path("out.rtp"))
                if os.path.exists(path("out.yuv")):
                    os.remove(path("out.yuv"))
                decoded = subprocess.run([cli, "rtp-decode", path("out.rtp"), path("out.yuv")],
                                         stderr=subprocess.PIPE, text=True)
                restored, missing = outcomes.get(scheme, (0, 0))
                if summary["missing"] == 0:
                    restored += 1 if summary["lost_media"] > 0 else 0
                    if decoded.returncode != 0:
                        failures.append(f"{what}: nothing missing, but rtp-decode exited {decoded.returncode}: "
                                        f"{decoded.stderr.strip()}")
                    else:
                        with open(path("out.yuv"), "rb") as f:
                            if f.read() != clean:
                                failures.append(f"{what}: nothing missing, but the pictures differ")
                else:
                    missing += 1
                    if decoded.returncode != 1 or "rtp-decode: failed: " not in decoded.stderr:
                        failures.append(f"{what}: {summary['missing']} missing, but rtp-decode exited "
                                        f"{decoded.returncode}: {decoded.stderr.strip()}")
                outcomes[scheme] = (restored, missing)
                if loss == 0 and summary["lost"] != 0:
                    failures.append(f"{what}: lost {summary['lost']} packets")
    for scheme, (restored, missing) in outcomes.items():
        if restored == 0 or missing == 0:
            failures.append(f"{scheme}: {restored} runs had every loss restored and {missing} left packets "
                            f"missing; the table needs both")

    # Padding, header extensions and contributing sources survive the restore, as does the SSRC.
    with open(path("clean.rtp"), "rb") as f:
        shaped = with_shapes(packets(f.read()))
    with open(path("shaped.rtp"), "wb") as f:
        f.write(framed(shaped))
    restored = decoded_runs = 0
    for scheme in ("rs", "xor"):
        for seed in (1, 2, 3):
            what = f"shaped packets, --scheme {scheme} --loss 10 --seed {seed}"
            summary = protect(cli, path("shaped.rtp"), path("out.rtp"), scheme, 10, seed)
            if isinstance(summary, str):
                failures.append(f"{what}: {summary}")
                continue
            check_output(failures, what, summary, path("shaped.rtp"), path("out.rtp"))
            restored += summary["restored"]
            if summary["missing"] == 0:
                # The padding stays out of the pictures.
                decoded_runs += 1
                if os.path.exists(path("out.yuv")):
                    os.remove(path("out.yuv"))
                decoded = subprocess.run([cli, "rtp-decode", path("out.rtp"), path("out.yuv")],
                                         stderr=subprocess.PIPE, text=True)
                if decoded.returncode != 0:
                    failures.append(f"{what}: rtp-decode exited {decoded.returncode}: {decoded.stderr.strip()}")
                else:
                    with open(path("out.yuv"), "rb") as f:
                        if f.read() != clean:
                            failures.append(f"{what}: the pictures differ from the lossless decode")
    if restored == 0 or decoded_runs == 0:
        failures.append(f"shaped packets: {restored} restored, {decoded_runs} runs with nothing missing")

    # Bad input: clear errors and non-zero exits; usage on --help.
    with open(path("clean.rtp"), "rb") as f:
        head = f.read(100)
    with open(path("truncated.rtp"), "wb") as f:
        f.write(head)
    with open(path("short.rtp"), "wb") as f:
        f.write(b"\x00\x03abc")
    bad = [
        (2, ["clean.rtp", "out.rtp", "--scheme", "parity", "--loss", "5", "--seed", "1"]),
        (2, ["clean.rtp", "out.rtp", "--scheme", "rs", "--loss", "101", "--seed", "1"]),
        (2, ["clean.rtp", "out.rtp", "--scheme", "rs", "--loss", "5", "--seed", "-1"]),
        (2, ["clean.rtp", "out.rtp", "--scheme", "rs", "--loss", "5"]),
        (1, ["missing.rtp", "out.rtp", "--scheme", "rs", "--loss", "5", "--seed", "1"]),
        (1, ["truncated.rtp", "out.rtp", "--scheme", "rs", "--loss", "5", "--seed", "1"]),
        (1, ["short.rtp", "out.rtp", "--scheme", "rs", "--loss", "5", "--seed", "1"]),
    ]
    for code, arguments in bad:
        result = subprocess.run([cli, "fec"] + arguments, cwd=work, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE,
                                text=True)
        if result.returncode != code or not result.stderr.strip():
            failures.append(f"fec {' '.join(arguments)}: exit {result.returncode}, expected {code} with a message")
    usage = subprocess.run([cli, "fec", "--help"], stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
    if "usage: zentrava-cli fec IN.rtp OUT.rtp --scheme xor|rs --loss PERCENT --seed N" not in usage.stdout:
        failures.append(f"fec --help: {usage.stdout.strip()}")

    return report(failures, work)


if __name__ == "__main__":
    sys.exit(main())
