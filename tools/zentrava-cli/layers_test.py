#!/usr/bin/python3
"""`zentrava-cli encode --temporal-layers N --spatial-layers M` writes a layered stream whose
packets carry their layer ids (a frame marking header extension); `rtp-decode --max-temporal-id T`
drops the layers above T, and the base spatial layer, the one the decoder takes, comes out of a
spatially layered stream. Every result must be ffmpeg's decode of the same packets, filtered here
independently of the command.

usage: layers_test.py ZENTRAVA_CLI WORK_DIR
"""
import os
import shutil
import subprocess
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "test-support"))
from outside_programs import require_programs, run  # noqa: E402
from cli_test_support import packets, report  # noqa: E402

FRAMES = 16


def payload_and_marking(packet):
    """The H.264 payload of an RTP packet and its frame marking (TID, LID), read from RFC 8285's
    one-byte header extension (RFC 9626 long form)."""
    header = 12 + 4 * (packet[0] & 0x0F)
    marking = None
    if packet[0] & 0x10:
        words = packet[header + 2] << 8 | packet[header + 3]
        extension = packet[header + 4:header + 4 + 4 * words]
        if packet[header:header + 2] == b"\xbe\xde" and extension and extension[0] >> 4 == 1:
            marking = (extension[1] & 7, extension[2])
        header += 4 + 4 * words
    return packet[header:], marking


def annexb(rtp_file, max_temporal_id):
    """The Annex B stream of the packets of the base spatial layer up to a temporal id."""
    with open(rtp_file, "rb") as f:
        stream = bytearray()
        for packet in packets(f.read()):
            payload, marking = payload_and_marking(packet)
            temporal_id, layer_id = marking
            if temporal_id <= max_temporal_id and layer_id == 0 and payload[0] & 0x1F not in (14, 15, 20):
                stream += b"\x00\x00\x00\x01" + payload
    return bytes(stream)


def ffmpeg_pictures(stream, path):
    with open(path, "wb") as f:
        f.write(stream)
    result = run("ffmpeg", "-nostdin", "-v", "error", "-xerror", "-f", "h264", "-i", path, "-f", "rawvideo",
                 "-pix_fmt", "yuv420p", "-", stdout=subprocess.PIPE)
    return result.stdout


def main():
    cli, work = sys.argv[1], sys.argv[2]
    require_programs("ffmpeg")
    shutil.rmtree(work, ignore_errors=True)
    os.makedirs(work)
    path = lambda name: os.path.join(work, name)  # noqa: E731
    failures = []

    # (name, width, height, temporal layers, spatial layers, temporal ids to decode up to, base layer size)
    cases = [
        ("three temporal layers", 176, 144, 3, 1, [0, 1, 2], (176, 144)),
        ("two spatial, two temporal layers", 320, 192, 2, 2, [1], (160, 96)),
    ]
    for name, width, height, layers, spatial, temporal_ids, (base_width, base_height) in cases:
        options = ["--temporal-layers", str(layers), "--spatial-layers", str(spatial)]
        source, rtp = path("source.yuv"), path("stream.rtp")
        run("ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i", f"testsrc2=size={width}x{height}:rate=30",
            "-frames:v", str(FRAMES), "-pix_fmt", "yuv420p", "-f", "rawvideo", source)
        run(cli, "encode", source, str(width), str(height), rtp, *options)
        picture = base_width * base_height * 3 // 2
        for top in temporal_ids:
            decoded = path("decoded.yuv")
            result = subprocess.run([cli, "rtp-decode", rtp, decoded, "--max-temporal-id", str(top)],
                                    stderr=subprocess.PIPE, text=True)
            expected = ffmpeg_pictures(annexb(rtp, top), path("filtered.264"))
            with open(decoded, "rb") as f:
                ours = f.read()
            count = -(-FRAMES // (1 << (layers - 1 - top)))
            if result.returncode != 0:
                failures.append(f"{name}, up to {top}: exit status {result.returncode}: {result.stderr.strip()}")
            elif len(expected) != count * picture:
                failures.append(f"{name}, up to {top}: ffmpeg decoded {len(expected) // picture} pictures, not {count}")
            elif ours != expected:
                failures.append(f"{name}, up to {top}: {len(ours) // picture} pictures differ from ffmpeg's {count}")

    # Option values out of range are usage errors.
    for command in (["encode", path("source.yuv"), "176", "144", path("x.rtp"), "--temporal-layers", "5"],
                    ["encode", path("source.yuv"), "176", "144", path("x.rtp"), "--spatial-layers", "0"],
                    ["rtp-decode", path("stream.rtp"), path("x.yuv"), "--max-temporal-id", "8"]):
        result = subprocess.run([cli] + command, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)
        if result.returncode != 2 or "usage:" not in result.stderr:
            failures.append(f"{' '.join(command[:1] + command[-2:])}: exit status {result.returncode}, "
                            f"{result.stderr.strip()}")

    return report(failures, work)


if __name__ == "__main__":
    sys.exit(main())
