#!/usr/bin/python3
"""Checks `zentrava-cli decode` and `rtp-decode` on a stream made by x264 and packetized by
GStreamer: every picture comes out as cropped I420 (odd-sized source, so cropping counts), and the
RTP path records the stream's NAL units byte for byte.

usage: decode_commands_test.py ZENTRAVA_CLI WORK_DIR
"""
import os
import shutil
import subprocess
import sys

FRAMES = 8
WIDTH, HEIGHT = 168, 120  # 11 x 8 macroblocks: the decoder crops 8 luma columns and rows away


def run(*command):
    subprocess.run(command, check=True, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)


def nal_units(stream):
    starts = []
    i = stream.find(b"\x00\x00\x01")
    while i >= 0:
        starts.append(i + 3)
        i = stream.find(b"\x00\x00\x01", i + 3)
    units = []
    for n, start in enumerate(starts):
        end = starts[n + 1] - 3 if n + 1 < len(starts) else len(stream)
        units.append(stream[start:end].rstrip(b"\x00"))
    return units


def main():
    cli, work = sys.argv[1], sys.argv[2]
    shutil.rmtree(work, ignore_errors=True)
    os.makedirs(work)
    source, stream = os.path.join(work, "source.yuv"), os.path.join(work, "stream.264")
    run("ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i", f"testsrc2=size={WIDTH}x{HEIGHT}:rate=30",
        "-frames:v", str(FRAMES), "-pix_fmt", "yuv420p", "-f", "rawvideo", source)
    run("x264", "--quiet", "--aud", "--input-res", f"{WIDTH}x{HEIGHT}", "--fps", "30", "--threads", "1",
        "--bframes", "0", "--keyint", "4", "-o", stream, source)
    picture_bytes = WIDTH * HEIGHT * 3 // 2
    failures = []

    decoded = os.path.join(work, "decoded.yuv")
    result = subprocess.run([cli, "decode", stream, decoded], stderr=subprocess.PIPE, text=True)
    if result.returncode != 0:
        failures.append(f"decode exited with {result.returncode}: {result.stderr.strip()}")
    elif os.path.getsize(decoded) != FRAMES * picture_bytes:
        failures.append(f"decode wrote {os.path.getsize(decoded)} bytes, not {FRAMES} pictures")

    container, packets = os.path.join(work, "stream.ts"), os.path.join(work, "stream.rtp")
    run("ffmpeg", "-v", "error", "-y", "-r", "30", "-i", stream, "-c", "copy", "-f", "mpegts", container)
    run("gst-launch-1.0", "-q", "filesrc", f"location={container}", "!", "tsdemux", "!", "h264parse", "!",
        "video/x-h264,stream-format=byte-stream,alignment=au", "!", "rtph264pay", "pt=96", "mtu=400",
        "aggregate-mode=zero-latency", "!", "rtpstreampay", "!", "filesink", f"location={packets}")
    rtp_decoded, recording = os.path.join(work, "rtp_decoded.yuv"), os.path.join(work, "recording.264")
    result = subprocess.run([cli, "rtp-decode", packets, rtp_decoded, recording], stderr=subprocess.PIPE, text=True)
    if result.returncode != 0:
        failures.append(f"rtp-decode exited with {result.returncode}: {result.stderr.strip()}")
    elif os.path.getsize(rtp_decoded) != FRAMES * picture_bytes:
        failures.append(f"rtp-decode wrote {os.path.getsize(rtp_decoded)} bytes, not {FRAMES} pictures")
    with open(stream, "rb") as original, open(recording, "rb") as recorded:
        expected = b"".join(b"\x00\x00\x00\x01" + unit for unit in nal_units(original.read()))
        if recorded.read() != expected:
            failures.append("the recording differs from the packetized stream")

    for failure in failures:
        print(failure, file=sys.stderr)
    if not failures:
        shutil.rmtree(work, ignore_errors=True)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
