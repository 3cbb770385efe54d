#!/usr/bin/env bash
# The decoder core against ffmpeg's H.264 decoder (with its assembly) on the same files, each on
# one thread, pinned to one processor: 1280x720, 300 frames, made with x264's defaults (B frames
# off, which the core does not decode): CABAC High and CAVLC Baseline at 2500 kbit/s, then the
# rate control's defaults with CABAC (weighted prediction that lists a picture twice) and with
# CAVLC. Every stream's pictures are first checked against ffmpeg's (column "exact"). Both
# decoders are timed by their user time: h264-trace --time (of the decoding loop) and ffmpeg
# -benchmark. The machine may be shared, so the two run in pairs, one right after the other, in
# ROUNDS rounds (at least 7) that alternate which goes first; each round gives a ratio. The table
# shows the median frames per second of each and the median and spread (lowest .. highest) of
# the rounds' ratios, and the load average before and after.
#
# usage: decoder.sh [--instructions]
#   --instructions  instead: the instructions the core executes per stream (callgrind, decoding
#                   calls only), the measure of each speed step
# environment: BUILD (the build tree), ROUNDS (default 7), BENCH_CPU (default the last processor)
set -euo pipefail
BUILD="${BUILD:-$(cd "$(dirname "$0")/../.." && pwd)/build}"
trace="$BUILD/bin/h264-trace"
mode=time
if (($# > 0)); then
    [[ $1 == --instructions ]] || { echo "usage: decoder.sh [--instructions]" >&2; exit 2; }
    mode=instructions
fi
tools=(ffmpeg x264 taskset /usr/bin/python3)
[[ $mode == instructions ]] && tools+=(valgrind)
for tool in "${tools[@]}"; do
    command -v "$tool" >/dev/null || { echo "decoder.sh: $tool is not installed" >&2; exit 1; }
done
[[ -x $trace ]] || { echo "decoder.sh: $trace not built" >&2; exit 1; }
rounds=${ROUNDS:-7}
((rounds >= 7)) || { echo "decoder.sh: ROUNDS must be at least 7" >&2; exit 2; }
cpu=${BENCH_CPU:-$(($(nproc) - 1))}
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
frames=300

ffmpeg -nostdin -v error -f lavfi -i "testsrc2=size=1280x720:rate=30" -vf "scroll=h=0.002:v=-0.001" \
    -frames:v "$frames" -pix_fmt yuv420p -f yuv4mpegpipe "$work/source.y4m"
encode() {  # name, x264 options
    local name=$1
    shift
    x264 --quiet --threads 1 --demuxer y4m --bframes 0 "$@" -o "$work/$name.264" "$work/source.y4m" 2>/dev/null
}
encode cabac_high --bitrate 2500
encode cavlc_baseline --profile baseline --bitrate 2500
encode x264_default
encode x264_default_cavlc --no-cabac
streams=(cabac_high cavlc_baseline x264_default x264_default_cavlc)

if [[ $mode == instructions ]]; then
    printf '%-19s %15s\n' stream instructions
    for name in "${streams[@]}"; do
        valgrind --tool=callgrind --toggle-collect=KMRB_H264_VDEC_Process --callgrind-out-file="$work/$name.cg" \
            "$trace" --time "$work/$name.264" >"$work/$name.log" 2>&1
        printf '%-19s %15s\n' "$name" "$(sed -n 's/.*Collected : *\([0-9]*\).*/\1/p' "$work/$name.log")"
    done
    echo "(callgrind instruction counts of KMRB_H264_VDEC_Process and what it calls)"
    exit 0
fi

core_fps() {  # stream
    taskset -c "$cpu" "$trace" --time "$1" | sed -n 's/^pictures \([0-9]*\) user \([0-9.]*\) s.*/\1 \2/p' |
        /usr/bin/python3 -c 'import sys; n, s = sys.stdin.read().split(); print(int(n) / float(s))'
}

ffmpeg_fps() {  # stream
    taskset -c "$cpu" ffmpeg -nostdin -hide_banner -benchmark -threads 1 -i "$1" -f null - 2>&1 |
        sed -n 's/^bench: utime=\([0-9.]*\)s.*/\1/p' | /usr/bin/python3 -c "import sys; print($frames / float(sys.stdin.read()))"
}

exact() {  # stream: "yes" when every picture has ffmpeg's MD5
    local ours theirs
    ours=$("$trace" --md5 "$1")
    theirs=$(ffmpeg -nostdin -v error -i "$1" -f framemd5 -pix_fmt yuv420p - | awk -F', *' '!/^#/ { print $6 }')
    [[ -n $ours && $ours == "$theirs" ]] && echo yes || echo NO
}

# Median fps of each side, then median, lowest and highest ratio of the rounds: from lines "core ffmpeg".
summary() {
    /usr/bin/python3 -c '
import statistics, sys
pairs = [tuple(map(float, line.split())) for line in sys.stdin if line.strip()]
core = statistics.median(p[0] for p in pairs)
ff = statistics.median(p[1] for p in pairs)
ratios = [p[0] / p[1] for p in pairs]
print(f"{core:9.1f} {ff:10.1f} {statistics.median(ratios):9.3f} {min(ratios):7.3f}..{max(ratios):.3f}")'
}

echo "load average before: $(cut -d' ' -f1-3 /proc/loadavg); processor $cpu; $rounds rounds"
printf '%-19s %6s %5s %9s %10s %9s %14s\n' stream frames exact core ffmpeg "core/ff" "spread"
for name in "${streams[@]}"; do
    stream="$work/$name.264"
    same=$(exact "$stream")
    : >"$work/$name.rounds"
    for round in $(seq "$rounds"); do
        if ((round % 2)); then
            core=$(core_fps "$stream")
            ff=$(ffmpeg_fps "$stream")
        else
            ff=$(ffmpeg_fps "$stream")
            core=$(core_fps "$stream")
        fi
        echo "$core $ff" >>"$work/$name.rounds"
    done
    read -r core ff ratio spread < <(summary <"$work/$name.rounds")
    printf '%-19s %6s %5s %9s %10s %9s %14s\n' "$name" "$frames" "$same" "$core" "$ff" "$ratio" "$spread"
done
echo "load average after: $(cut -d' ' -f1-3 /proc/loadavg)"
echo "(frames per second, one thread, user time, medians of the rounds; core: h264-trace --time, ffmpeg:"
echo " -threads 1 -benchmark; core/ff: the median of the rounds' ratios, spread: their lowest and highest)"
