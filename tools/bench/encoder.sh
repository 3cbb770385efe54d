#!/usr/bin/env bash
# The encoder object against the x264 command line on the same clip, both on one thread with
# the same preset, tune, profile, bitrate and VBV (the parameters the object gives x264), the
# object in synchronous mode; with temporal layers (T) the scalable encoder object, and x264 with
# the references, scene-cut and prediction settings the object gives it. Prints frames per second
# side by side; the goal is within 5%.
set -euo pipefail
BUILD="${BUILD:-$(cd "$(dirname "$0")/../.." && pwd)/build}"
bench="$BUILD/bin/encoder_bench"
for tool in ffmpeg x264 /usr/bin/python3; do
    command -v "$tool" >/dev/null || { echo "encoder.sh: $tool is not installed" >&2; exit 1; }
done
[[ -x $bench ]] || { echo "encoder.sh: $bench not built" >&2; exit 1; }
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

# Both sides report their best of five runs: the machine may be shared.
best_x264_fps() {  # arguments of x264
    local best=0 fps
    for _ in 1 2 3 4 5; do
        fps=$(x264 "$@" 2>&1 | sed -n 's/^encoded [0-9]* frames, \([0-9.]*\) fps.*/\1/p')
        best=$(/usr/bin/python3 -c "print(max($best, $fps))")
    done
    echo "$best"
}

printf '%-9s %2s %-10s %5s %6s %10s %10s %10s %9s %9s\n' size T preset kbps frames "x264 CLI" libx264 object "obj/CLI" "obj/lib"
# width height preset kbps pictures temporal-layers
while read -r width height preset kbps pictures layers; do
    clip="$work/clip-${width}x${height}.yuv"
    ffmpeg -nostdin -v error -f lavfi -i "testsrc2=size=${width}x${height}:rate=30" -frames:v "$pictures" \
        -pix_fmt yuv420p -f rawvideo "$clip"
    if [[ $layers -gt 1 ]]; then
        pattern=$((1 << (layers - 1)))
        temporal=(--ref 1 --scenecut 0 --no-fast-pskip --weightp 0)
    else
        pattern=3
        temporal=()
    fi
    cli=$(best_x264_fps --threads 1 --preset "$preset" --tune film,zerolatency --profile baseline \
        --keyint infinite --slice-max-size 1500 --bitrate "$kbps" --vbv-maxrate "$kbps" \
        --vbv-bufsize $((kbps * pattern / 30)) --qpmax 51 --rc-lookahead 0 "${temporal[@]}" --fps 30 \
        --input-res "${width}x${height}" --no-progress -o "$work/out.264" "$clip")
    # Best fps of each benchmark: "EncoderObject" and "X264Library".
    read -r object library < <(ZENTRAVA_BENCH_YUV="$clip:${width}x${height}:$kbps:$layers" "$bench" --benchmark_format=json \
        --benchmark_repetitions=5 --benchmark_min_time=0.5 --benchmark_enable_random_interleaving=true 2>/dev/null | /usr/bin/python3 -c '
import json, sys
runs = [b for b in json.load(sys.stdin)["benchmarks"] if b.get("run_type") == "iteration"]
best = lambda name: max(b["fps"] for b in runs if b["name"].startswith(name))
print(best("EncoderObject"), best("X264Library"))')
    printf '%-9s %2s %-10s %5s %6s %10.1f %10.1f %10.1f %9.3f %9.3f\n' "${width}x${height}" "$layers" "$preset" "$kbps" "$pictures" \
        "$cli" "$library" "$object" "$(/usr/bin/python3 -c "print($object / $cli)")" \
        "$(/usr/bin/python3 -c "print($object / $library)")"
    rm -f "$clip"
done <<'CASES'
1280 720 ultrafast 1500 200 1
1280 720 ultrafast 1500 200 3
640 360 superfast 600 400 1
CASES
