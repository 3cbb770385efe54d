#!/usr/bin/env bash
# zentrava-cli encode IN.yuv WIDTH HEIGHT OUT.rtp: GStreamer takes the RFC 4571 framed packets
# apart and depacketizes them, and ffmpeg decodes the stream without error.
# Usage: encode_test.sh ZENTRAVA_CLI WORK_DIR
set -euo pipefail
cli=$1
work=$2
source "$(dirname "$0")/../test-support/outside_programs.sh"
require_programs ffmpeg gst-launch-1.0
rm -rf "$work" && mkdir -p "$work"
ffmpeg -nostdin -v error -f lavfi -i testsrc2=size=352x288:rate=30 -frames:v 30 -pix_fmt yuv420p -f rawvideo "$work/in.yuv"
"$cli" encode "$work/in.yuv" 352 288 "$work/out.rtp"
gst-launch-1.0 -q filesrc location="$work/out.rtp" \
    ! 'application/x-rtp-stream,media=video,clock-rate=90000,encoding-name=H264,payload=96' \
    ! rtpstreamdepay ! rtph264depay ! 'video/x-h264,stream-format=byte-stream' \
    ! filesink location="$work/out.h264"
frames=$(ffmpeg -nostdin -v error -xerror -f h264 -i "$work/out.h264" -f framemd5 - | grep -vc '^#')
if [[ $frames != 30 ]]; then
    echo "decoded $frames pictures, expected 30" >&2
    exit 1
fi
echo "30 pictures through RTP and back"
