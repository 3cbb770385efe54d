#!/usr/bin/python3
"""Checks `zentrava-cli decode` and `rtp-decode` on a stream made by x264 and packetized by
GStreamer: every picture comes out as cropped I420 (odd-sized source, so cropping counts) with
ffmpeg's MD5, and the RTP path records the stream's NAL units byte for byte. Then the library's own
encoder (`zentrava-cli encode`) feeds `rtp-decode`, whose pictures must again have the MD5s of
ffmpeg's decode of the same packets (depacketized by GStreamer).

usage: decode_commands_test.py ZENTRAVA_CLI WORK_DIR
"""
import hashlib
import os
import shutil
import subprocess
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "test-support"))
from outside_programs import require_programs, run  # noqa: E402
from cli_test_support import report  # noqa: E402

FRAMES = 8
WIDTH, HEIGHT = 168, 120  # 11 x 8 macroblocks: the decoder crops 8 luma columns and rows away


def ffmpeg_md5s(stream):
    """ffmpeg's MD5 of every picture of an H.264 stream, as I420."""
    result = run("ffmpeg", "-nostdin", "-v", "error", "-f", "h264", "-i", stream, "-f", "framemd5", "-pix_fmt",
                 "yuv420p", "-", stdout=subprocess.PIPE)
    lines = result.stdout.decode().splitlines()
    return [line.split(",")[-1].strip() for line in lines if line and not line.startswith("#")]


def yuv_md5s(path, width, height):
    """The MD5 of every planar I420 picture of a file."""
    size = width * height + 2 * ((width + 1) // 2) * ((height + 1) // 2)
    with open(path, "rb") as pictures:
        data = pictures.read()
    return [hashlib.md5(data[i:i + size]).hexdigest() for i in range(0, len(data), size)]


def check_pictures(failures, what, decoded, stream, width, height, frames):
    expected = ffmpeg_md5s(stream)
    ours = yuv_md5s(decoded, width, height)
    if len(expected) != frames:
        failures.append(f"{what}: ffmpeg decoded {len(expected)} pictures, not {frames}")
    elif ours != expected:
        wrong = [n for n, (a, b) in enumerate(zip(ours, expected)) if a != b]
        failures.append(f"{what}: {len(ours)} pictures, MD5s differ from ffmpeg's at {wrong[:8]}")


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
    require_programs("ffmpeg", "x264", "gst-launch-1.0")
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
    else:
        check_pictures(failures, "decode", decoded, stream, WIDTH, HEIGHT, FRAMES)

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
    else:
        check_pictures(failures, "rtp-decode", rtp_decoded, stream, WIDTH, HEIGHT, FRAMES)
    with open(stream, "rb") as original, open(recording, "rb") as recorded:
        expected = b"".join(b"\x00\x00\x00\x01" + unit for unit in nal_units(original.read()))
        if recorded.read() != expected:
            failures.append("the recording differs from the packetized stream")

    # The library's encoder into RTP packets, decoded by rtp-decode and, depacketized by
    # GStreamer, by ffmpeg.
    own_packets, own_stream = os.path.join(work, "own.rtp"), os.path.join(work, "own.264")
    run(cli, "encode", source, str(WIDTH), str(HEIGHT), own_packets)
    run("gst-launch-1.0", "-q", "filesrc", f"location={own_packets}", "!",
        "application/x-rtp-stream,media=video,clock-rate=90000,encoding-name=H264,payload=96", "!",
        "rtpstreamdepay", "!", "rtph264depay", "!", "video/x-h264,stream-format=byte-stream", "!", "filesink",
        f"location={own_stream}")
    own_decoded = os.path.join(work, "own_decoded.yuv")
    result = subprocess.run([cli, "rtp-decode", own_packets, own_decoded], stderr=subprocess.PIPE, text=True)
    if result.returncode != 0:
        failures.append(f"rtp-decode of the encoder's packets exited with {result.returncode}: "
                        f"{result.stderr.strip()}")
    else:
        check_pictures(failures, "rtp-decode of the encoder's packets", own_decoded, own_stream, WIDTH, HEIGHT,
                       FRAMES)

    return report(failures, work)


if __name__ == "__main__":
    sys.exit(main())
