#!/usr/bin/env bash
# The decoder core against ffmpeg's H.264 decoder on the same files, each on one thread: a
# 1280x720 CABAC P stream (High profile), a 1280x720 CAVLC Baseline stream and two streams of
# x264's defaults (only --bframes 0: High, CABAC, 3 references, weighted prediction that lists
# a picture twice; the second with CAVLC), 300 frames each. Every stream's pictures are first
# checked against ffmpeg's (column "exact"). Both decoders are timed by their user time:
# h264-trace --time (of the decoding loop) and ffmpeg -benchmark, ffmpeg with its assembly and
# without (-cpuflags 0). Each figure is the best of five rounds in which the decoders take
# turns: the machine may be shared.
set -euo pipefail
BUILD="${BUILD:-$(cd "$(dirname "$0")/../.." && pwd)/build}"
trace="$BUILD/bin/h264-trace"
for tool in ffmpeg x264 /usr/bin/python3; do
    command -v "$tool" >/dev/null || { echo "decoder.sh: $tool is not installed" >&2; exit 1; }
done
[[ -x $trace ]] || { echo "decoder.sh: $trace not built" >&2; exit 1; }
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
frames=300
rounds=5

best() {  # prints the largest of its arguments
    /usr/bin/python3 -c 'import sys; print(max(float(a) for a in sys.argv[1:]))' "$@"
}

core_fps() {  # stream
    "$trace" --time "$1" | sed -n 's/^pictures \([0-9]*\) user \([0-9.]*\) s.*/\1 \2/p' |
        /usr/bin/python3 -c 'import sys; n, s = sys.stdin.read().split(); print(int(n) / float(s))'
}

ffmpeg_fps() {  # stream, extra global options
    local stream=$1
    shift
    ffmpeg -nostdin -hide_banner "$@" -benchmark -threads 1 -i "$stream" -f null - 2>&1 |
        sed -n 's/^bench: utime=\([0-9.]*\)s.*/\1/p' | /usr/bin/python3 -c "import sys; print($frames / float(sys.stdin.read()))"
}

ratio() {
    /usr/bin/python3 -c "print(f'{$1 / $2:.3f}')"
}

exact() {  # stream: "yes" when every picture has ffmpeg's MD5
    local ours theirs
    ours=$("$trace" --md5 "$1")
    theirs=$(ffmpeg -nostdin -v error -i "$1" -f framemd5 -pix_fmt yuv420p - | awk -F', *' '!/^#/ { print $6 }')
    [[ -n $ours && $ours == "$theirs" ]] && echo yes || echo NO
}

ffmpeg -nostdin -v error -f lavfi -i "testsrc2=size=1280x720:rate=30" -vf "scroll=h=0.002:v=-0.001" \
    -frames:v "$frames" -pix_fmt yuv420p -f yuv4mpegpipe "$work/source.y4m"
x264 --quiet --threads 1 --demuxer y4m --profile high --preset fast --bframes 0 --weightp 1 --ref 3 \
    --bitrate 3000 -o "$work/cabac_p.264" "$work/source.y4m" 2>/dev/null
x264 --quiet --threads 1 --demuxer y4m --profile baseline --preset fast --ref 3 \
    --bitrate 3000 -o "$work/cavlc_baseline.264" "$work/source.y4m" 2>/dev/null
x264 --quiet --threads 1 --demuxer y4m --bframes 0 -o "$work/x264_default.264" "$work/source.y4m" 2>/dev/null
x264 --quiet --threads 1 --demuxer y4m --bframes 0 --no-cabac -o "$work/x264_default_cavlc.264" \
    "$work/source.y4m" 2>/dev/null

printf '%-19s %6s %5s %9s %10s %13s %9s %14s\n' stream frames exact core "ffmpeg" "ffmpeg noasm" "core/ff" \
    "core/ff noasm"
for name in cabac_p cavlc_baseline x264_default x264_default_cavlc; do
    stream="$work/$name.264"
    same=$(exact "$stream")
    cores=() ffs=() noasms=()
    for _ in $(seq "$rounds"); do
        cores+=("$(core_fps "$stream")")
        ffs+=("$(ffmpeg_fps "$stream")")
        noasms+=("$(ffmpeg_fps "$stream" -cpuflags 0)")
    done
    core=$(best "${cores[@]}")
    ff=$(best "${ffs[@]}")
    noasm=$(best "${noasms[@]}")
    printf '%-19s %6s %5s %9.1f %10.1f %13.1f %9s %14s\n' "$name" "$frames" "$same" "$core" "$ff" "$noasm" \
        "$(ratio "$core" "$ff")" "$(ratio "$core" "$noasm")"
done
echo "(frames per second, one thread, user time; core: h264-trace --time, ffmpeg: -threads 1 -benchmark)"
