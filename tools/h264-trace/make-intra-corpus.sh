#!/usr/bin/env bash
# Writes intra-only H.264 streams without deblocking into DIR, each NAME.264
# with NAME.md5: ffmpeg's MD5 of every decoded picture (framemd5, I420), one
# per line. Baseline, Main and High (CAVLC, 8x8 transform), a QP sweep from 10
# to 51 (one picture per QP, the streams joined), constrained intra prediction,
# chroma QP offsets, odd sizes with cropping and several slices per picture.
# Tiny pictures, few frames and parallel encoders keep it fast.
# usage: make-intra-corpus.sh DIR
set -euo pipefail

out="${1:?usage: make-intra-corpus.sh DIR}"
mkdir -p "$out"
source "$(dirname "${BASH_SOURCE[0]}")/corpus-lib.sh"
make_source 4

x264_intra() {  # as x264_cropped
    x264_cropped "$@" --keyint 1 --no-deblock
}

reference_md5() {  # NAME
    ffmpeg -v error -i "$out/$1.264" -f framemd5 -pix_fmt yuv420p - | awk -F', *' '!/^#/ { print $6 }' >"$out/$1.md5"
}

names=()
add() {  # as x264_intra
    names+=("$1")
    (x264_intra "$@" && reference_md5 "$1") &
}

add baseline_cavlc 64 48 3 --profile baseline
add main_cavlc 48 32 2 --profile main --no-cabac
add high_8x8dct 64 48 3 --profile high --no-cabac --8x8dct
wait
add constrained_intra 48 32 2 --profile baseline --constrained-intra
add chroma_qp_offset 48 32 2 --profile high --no-cabac --8x8dct --chroma-qp-offset 7
add odd_crop_baseline 70 46 2 --profile baseline
wait
add odd_crop_high 34 18 2 --profile high --no-cabac --8x8dct
add slices 96 64 2 --profile baseline --slices 3
add slice_max_size 96 64 2 --profile baseline --slice-max-size 150
wait
# Every QP, in both profiles by turns (each profile meets every QP % 6).
for qp in $(seq 10 51); do
    if (( (qp / 2) % 2 )); then
        x264_intra "qp$qp" 32 32 1 --profile high --no-cabac --8x8dct --qp "$qp" &
    else
        x264_intra "qp$qp" 32 32 1 --profile baseline --qp "$qp" &
    fi
    (( qp % 3 == 0 )) && wait
done
wait
for qp in $(seq 10 51); do
    cat "$out/qp$qp.264"
    rm -f "$out/qp$qp.264"
done >"$out/qp_sweep.264"
names+=(qp_sweep)
reference_md5 qp_sweep
rm -f "$src"
for name in "${names[@]}"; do
    [[ -s "$out/$name.264" ]] || { echo "x264 failed for $name" >&2; exit 1; }
done
for name in "${names[@]}"; do
    [[ -s "$out/$name.md5" ]] || { echo "ffmpeg failed for $name" >&2; exit 1; }
done
