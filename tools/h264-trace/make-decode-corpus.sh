#!/usr/bin/env bash
# Writes the decoder's reference corpus into DIR: x264 streams, each NAME.264
# with NAME.md5 holding ffmpeg's MD5 of every decoded picture (framemd5, I420),
# one per line. Baseline, Main and High; CAVLC and CABAC; the 8x8 transform;
# 1 to 16 reference frames; weighted prediction off and on; several slices and
# a slice size limit; deblocking off and with offsets; intra refresh; every
# partition shape; a QP sweep; sizes from 34x18 to 1280x720, odd ones cropped.
# Sources are ffmpeg's moving test pictures, some scrolled for long vectors
# and some fading in for weighted prediction.
# x264's --weightp 2 is not used: it may list one picture under two reference
# indices, which the decoder's deblocking compares as different pictures.
# Small pictures and few frames keep it fast; encoders run in parallel.
# usage: make-decode-corpus.sh DIR
set -euo pipefail

out="${1:?usage: make-decode-corpus.sh DIR}"
mkdir -p "$out"
jobs_max="${KIT_CORPUS_JOBS:-4}"

# Encodes NAME from WIDTHxHEIGHT test pictures, as they are (MOTION "still"),
# scrolled ("scroll") or fading in from black ("fade").
encode() {  # NAME WIDTH HEIGHT FRAMES MOTION x264-options...
    local name="$1" width="$2" height="$3" frames="$4" filter="null"
    case "$5" in
    scroll) filter="scroll=h=0.013:v=-0.007" ;;
    fade) filter="fade=in:0:$4" ;;
    esac
    shift 5
    ffmpeg -v error -f lavfi -i "testsrc2=size=${width}x${height}:rate=30" -vf "$filter" -frames:v "$frames" \
        -pix_fmt yuv420p -f yuv4mpegpipe - |
        x264 --quiet --threads 1 --bframes 0 --weightp 1 --demuxer y4m "$@" -o "$out/$name.264" - 2>/dev/null
    ffmpeg -v error -i "$out/$name.264" -f framemd5 -pix_fmt yuv420p - | awk -F', *' '!/^#/ { print $6 }' \
        >"$out/$name.md5"
}

names=()
add() {
    names+=("$1")
    encode "$@" &
    while (($(jobs -rp | wc -l) >= jobs_max)); do
        wait -n
    done
}

# Profiles and entropy coding.
add baseline_ref1 176 144 8 scroll --profile baseline --ref 1
add baseline_ref4_slices 176 144 8 scroll --profile baseline --ref 4 --slices 3
add baseline_odd 70 46 6 scroll --profile baseline --ref 2
add main_cabac 176 144 8 scroll --profile main --ref 3
add main_cavlc 176 144 8 scroll --profile main --no-cabac --ref 2 --weightp 0
add high_cabac_8x8 176 144 8 scroll --profile high --8x8dct --ref 2 --weightp 0
add high_cavlc_8x8 176 144 8 scroll --profile high --no-cabac --8x8dct --ref 2
add high_no_8x8 96 64 6 scroll --profile high --no-8x8dct
# Reference frames and partitions.
add refs16_cabac 96 64 20 scroll --profile high --ref 16 --keyint 40
add refs16_cavlc 96 64 20 scroll --profile baseline --ref 16 --keyint 40
add partitions_cabac 176 144 8 scroll --profile high --partitions all --subme 9 --ref 2
add partitions_cavlc 176 144 8 scroll --profile baseline --partitions all --subme 9
# Weighted prediction.
add weightp0 96 64 8 scroll --profile main --weightp 0
add weightp1_cabac 176 144 10 fade --profile main --weightp 1 --ref 2
add weightp1_cavlc 96 64 10 fade --profile high --no-cabac --weightp 1 --ref 3
# Slices.
add slices_cabac 176 144 6 scroll --profile main --slices 4
add slice_max_cabac 176 144 6 scroll --profile high --slice-max-size 300
add slice_max_cavlc 176 144 6 scroll --profile baseline --slice-max-size 250
# Deblocking.
add deblock_off 96 64 6 scroll --profile main --no-deblock
add deblock_off_cavlc 96 64 6 scroll --profile baseline --no-deblock
add deblock_offsets 96 64 6 scroll --profile high --deblock -3:2
add deblock_strong 96 64 6 scroll --profile high --no-cabac --deblock 6:6 --qp 40
# Intra refresh, constrained intra, scaling matrices, chroma QP offsets.
add intra_refresh 96 96 12 scroll --profile high --intra-refresh --keyint 8
add constrained_intra 96 64 6 scroll --profile main --constrained-intra
add cqm_jvt 96 64 6 scroll --profile high --cqm jvt --qp 30
add chroma_qp 96 64 6 scroll --profile high --chroma-qp-offset -5
# Sizes.
add size_34x18 34 18 6 scroll --profile high
add size_352x288 352 288 4 scroll --profile high
add size_650x362 650 362 3 scroll --profile main --no-cabac
add size_1280x720 1280 720 3 scroll --profile high --preset veryfast
# Every QP, a few pictures each, CABAC and CAVLC by turns.
for qp in $(seq 1 3 49) 51; do
    if (((qp / 3) % 2)); then
        add "qp$qp" 48 32 3 scroll --profile high --qp "$qp" --no-cabac
    else
        add "qp$qp" 48 32 3 scroll --profile high --qp "$qp"
    fi
done
wait
for name in "${names[@]}"; do
    [[ -s "$out/$name.264" ]] || { echo "x264 failed for $name" >&2; exit 1; }
    [[ -s "$out/$name.md5" ]] || { echo "ffmpeg failed for $name" >&2; exit 1; }
done
