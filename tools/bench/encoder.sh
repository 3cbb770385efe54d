#!/usr/bin/env bash
# The encoder object against libx264 called directly, on the same pictures with the same x264
# parameters (those the object gives x264: preset, tune, profile, bitrate, VBV; with temporal
# layers the pattern's references, with spatial layers one x264 per layer on the reduced
# pictures), both on one thread, the object in synchronous mode. Prints frames per second of
# processor time and bitrate side by side; the goal is at least 1.0x libx264's speed and a bitrate
# within 5% of the target. Each case's runs alternate between the two sides (best of five each);
# pin the script to one processor (taskset -c N) on a shared machine. The load average is printed
# before and after the timings, and callgrind's instructions per picture before them.
#
# With spatial layers the last column gives each layer's bitrate, the lowest first: the object's,
# libx264's, and libx264's at the constant quantiser 51 (QP 51, the highest H.264 has; rate control
# goes no higher). A layer whose QP-51 figure is well above its share of the target cannot keep
# to it: rate control sits at QP 51 on that layer. With a short VBV buffer (2 pictures with two
# temporal layers, 3 without temporal layers) x264 undershoots, libx264 alone as much as the
# object: with the maximum rate equal to the bitrate, the bits it could not spend while the buffer
# was full are lost. `encoder_bench --once=x264` prints how many; add --vbv-pictures=N to give
# libx264 a buffer of N pictures instead.
#
# x264's command line is not compared: its own reading and writing of files makes it 1.4-1.9x
# slower than libx264 at the same bitrate, which says nothing about the object.
set -euo pipefail
BUILD="${BUILD:-$(cd "$(dirname "$0")/../.." && pwd)/build}"
bench="$BUILD/bin/encoder_bench"
for tool in ffmpeg /usr/bin/python3; do
    command -v "$tool" >/dev/null || { echo "encoder.sh: $tool is not installed" >&2; exit 1; }
done
[[ -x $bench ]] || { echo "encoder.sh: $bench not built" >&2; exit 1; }
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

# Instructions per picture under callgrind (coding only, opening and closing left out): the same
# comparison without the noise of a shared machine.
if command -v valgrind >/dev/null; then
    echo "instructions per picture (callgrind, 30 pictures of testsrc2 at 1280x720, 1500 kbit/s):"
    printf '%2s %2s %12s %12s %7s\n' T S libx264 object obj/lib
    clip="$work/short.yuv"
    ffmpeg -nostdin -v error -f lavfi -i "testsrc2=size=1280x720:rate=30" -frames:v 30 -pix_fmt yuv420p \
        -f rawvideo "$clip"
    count() {  # side temporal spatial
        ZENTRAVA_BENCH_YUV="$clip:1280x720:1500:$2:$3" valgrind --tool=callgrind --callgrind-out-file=/dev/null \
            --toggle-collect='*EncodePictures*' "$bench" --once="$1" 2>&1 >/dev/null |
            sed -n 's/.*Collected : \([0-9]*\).*/\1/p'
    }
    for layers in "1 1" "3 1" "1 2" "4 3"; do
        read -r temporal spatial <<<"$layers"
        library=$(count x264 "$temporal" "$spatial")
        object=$(count object "$temporal" "$spatial")
        printf '%2s %2s %12d %12d %7.4f\n' "$temporal" "$spatial" $((library / 30)) $((object / 30)) \
            "$(/usr/bin/python3 -c "print($object / $library)")"
    done
fi
echo "load average: $(cut -d' ' -f1-3 /proc/loadavg)"
printf '%-10s %-9s %2s %2s %-9s %5s %5s %9s %9s %7s %9s %9s %7s  %s\n' source size T S preset kbps pics \
    "lib fps" "obj fps" obj/lib "lib kbps" "obj kbps" obj/tgt "layers kbps: obj lib QP51"
# source width height kbps pictures temporal-layers spatial-layers (lower layers: sizes and
# shares of the bitrate halving downwards)
while read -r source width height kbps pictures temporal spatial; do
    clip="$work/$source-${width}x${height}.yuv"
    [[ -e $clip ]] || ffmpeg -nostdin -v error -f lavfi -i "$source=size=${width}x${height}:rate=30" \
        -frames:v "$pictures" -pix_fmt yuv420p -f rawvideo "$clip"
    side=$((width < height ? width : height))
    preset=$( ((side < 352)) && echo veryfast || { ((side < 720)) && echo superfast || echo ultrafast; })
    floor=""
    if ((spatial > 1)); then
        floor=$(ZENTRAVA_BENCH_YUV="$clip:${width}x${height}:$kbps:$temporal:$spatial" "$bench" --once=floor |
            sed -n 's/.* layers //p' | tr ' ' /)
    fi
    ZENTRAVA_BENCH_YUV="$clip:${width}x${height}:$kbps:$temporal:$spatial" "$bench" --benchmark_format=json \
        --benchmark_repetitions=5 --benchmark_min_time=0.5 --benchmark_enable_random_interleaving=true 2>/dev/null |
        /usr/bin/python3 -c '
import json, sys
kbps = float(sys.argv[1])
runs = [b for b in json.load(sys.stdin)["benchmarks"] if b.get("run_type") == "iteration"]
def side(name):
    mine = [b for b in runs if b["name"].startswith(name)]
    layers = "/".join("%.0f" % mine[0][k] for k in sorted(mine[0]) if k.startswith("kbps") and k != "kbps")
    return max(b["fps"] for b in mine), mine[0]["kbps"], layers
(obj_fps, obj_kbps, obj_layers), (lib_fps, lib_kbps, lib_layers) = side("EncoderObject"), side("X264Library")
print("%9.1f %9.1f %7.3f %9.0f %9.0f %7.3f %s" % (lib_fps, obj_fps, obj_fps / lib_fps, lib_kbps, obj_kbps,
      obj_kbps / kbps, " ".join(x for x in (obj_layers, lib_layers, sys.argv[2]) if x) or "-"))
' "$kbps" "${floor:-}" | xargs printf "%-10s %-9s %2s %2s %-9s %5s %5s %9s %9s %7s %9s %9s %7s  %s %s %s\n" \
        "$source" "${width}x${height}" "$temporal" "$spatial" "$preset" "$kbps" "$pictures"
done <<'CASES'
testsrc2 1280 720 1500 300 1 1
testsrc2 1280 720 1500 300 2 1
testsrc2 1280 720 1500 300 3 1
testsrc2 1280 720 1500 300 4 1
testsrc2 1280 720 1500 300 1 2
testsrc2 1280 720 1500 300 3 2
testsrc2 1280 720 1500 300 1 3
testsrc2 1280 720 1500 300 4 3
mandelbrot 1280 720 1500 300 1 1
mandelbrot 1280 720 1500 300 2 1
mandelbrot 1280 720 1500 300 3 1
mandelbrot 1280 720 1500 300 4 1
mandelbrot 1280 720 1500 300 1 2
mandelbrot 1280 720 1500 300 1 3
mandelbrot 1280 720 3000 300 1 1
mandelbrot 1280 720 3000 300 2 1
mandelbrot 1280 720 3000 300 3 1
mandelbrot 1280 720 3000 300 4 1
mandelbrot 1280 720 3000 300 3 2
mandelbrot 1280 720 3000 300 4 3
testsrc2 640 360 600 300 1 1
testsrc2 640 360 600 300 3 1
CASES
echo "load average: $(cut -d' ' -f1-3 /proc/loadavg)"
