#!/usr/bin/env bash
# Writes the decoder's reference corpus into DIR: x264 streams, each NAME.264
# with NAME.md5 holding ffmpeg's MD5 of every decoded picture (framemd5, I420),
# one per line. Baseline, Main and High; CAVLC and CABAC; the 8x8 transform;
# 1 to 16 reference frames; weighted prediction off, on, and x264's default
# (which lists a picture twice with other weights); several slices and a slice
# size limit; deblocking off and with offsets; intra refresh; every partition
# shape; a QP sweep; scaling matrices (x264's JVT lists and a file of its own)
# at QP 10 to 30; sizes from 34x18 to 1280x720, odd ones cropped.
# Streams left at x264's defaults and those with scaling matrices also come
# with NAME.x264.md5, the MD5 of every picture x264 reconstructed (--dump-yuv).
# Sources are ffmpeg's moving test pictures, some scrolled for long vectors
# and some fading in for weighted prediction.
# Small pictures and few frames keep it fast; encoders run in parallel.
# usage: make-decode-corpus.sh DIR
set -euo pipefail

out="${1:?usage: make-decode-corpus.sh DIR}"
mkdir -p "$out"
jobs_max="${KIT_CORPUS_JOBS:-4}"

frame_md5s() {  # reads H.264 or, with WIDTH HEIGHT, raw I420 pictures on stdin
    if (($# == 2)); then
        split -b $(($1 * $2 * 3 / 2)) --filter=md5sum | cut -d' ' -f1
    else
        ffmpeg -v error -i - -f framemd5 -pix_fmt yuv420p - | awk -F', *' '!/^#/ { print $6 }'
    fi
}

# Encodes NAME from WIDTHxHEIGHT test pictures, as they are (MOTION "still"),
# scrolled ("scroll") or fading in from black ("fade"). With recon=1 set, x264's
# own reconstruction is kept as NAME.x264.md5 too.
encode() {  # NAME WIDTH HEIGHT FRAMES MOTION x264-options...
    local name="$1" width="$2" height="$3" frames="$4" filter="null" dump=()
    case "$5" in
    scroll) filter="scroll=h=0.013:v=-0.007" ;;
    fade) filter="fade=in:0:$4" ;;
    esac
    shift 5
    if [[ ${recon:-0} == 1 ]]; then
        dump=(--dump-yuv "$out/$name.recon.yuv")
    fi
    ffmpeg -v error -f lavfi -i "testsrc2=size=${width}x${height}:rate=30" -vf "$filter" -frames:v "$frames" \
        -pix_fmt yuv420p -f yuv4mpegpipe - |
        x264 --quiet --threads 1 --bframes 0 --demuxer y4m "${dump[@]}" "$@" -o "$out/$name.264" - 2>/dev/null
    frame_md5s <"$out/$name.264" >"$out/$name.md5"
    if ((${#dump[@]})); then
        frame_md5s "$width" "$height" <"$out/$name.recon.yuv" >"$out/$name.x264.md5"
        rm -f "$out/$name.recon.yuv"
    fi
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
# x264's defaults (weighted prediction 2: a fading picture is listed twice).
recon=1 add default_main 176 144 12 fade --profile main
recon=1 add default_main_cavlc 176 144 12 fade --profile main --no-cabac
recon=1 add default_high 176 144 12 fade
recon=1 add default_high_cavlc 176 144 12 fade --no-cabac
recon=1 add default_ref16 96 64 24 fade --ref 16
recon=1 add default_ref16_cavlc 96 64 24 fade --profile main --no-cabac --ref 16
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
add chroma_qp 96 64 6 scroll --profile high --chroma-qp-offset -5
# Scaling matrices: x264's JVT lists and lists of a file, QP 10 to 30.
cat >"$out/matrices.cfg" <<'LISTS'
INTRA4X4_LUMA = 6,13,20,28,13,20,28,32,20,28,32,37,28,32,37,42
INTRA4X4_CHROMAU = 9,15,21,27,15,21,27,33,21,27,33,39,27,33,39,45
INTRA4X4_CHROMAV = 11,14,22,25,14,22,25,35,22,25,35,41,25,35,41,43
INTER4X4_LUMA = 10,14,19,23,14,19,23,26,19,23,26,29,23,26,29,31
INTER4X4_CHROMAU = 12,17,19,24,17,19,24,27,19,24,27,30,24,27,30,34
INTER4X4_CHROMAV = 7,18,21,24,18,21,24,29,21,24,29,33,24,29,33,36
INTRA8X8_LUMA =
6,10,13,16,18,23,25,27,
10,11,16,18,23,25,27,29,
13,16,18,23,25,27,29,31,
16,18,23,25,27,29,31,33,
18,23,25,27,29,31,33,36,
23,25,27,29,31,33,36,38,
25,27,29,31,33,36,38,40,
27,29,31,33,36,38,40,42
INTER8X8_LUMA =
9,13,15,17,19,21,22,24,
13,13,17,19,21,22,24,25,
15,17,19,21,22,24,25,27,
17,19,21,22,24,25,27,28,
19,21,22,24,25,27,28,30,
21,22,24,25,27,28,30,32,
22,24,25,27,28,30,32,33,
24,25,27,28,30,32,33,35
LISTS
# One picture per QP from 10 to 30, an IDR picture every five.
for n in $(seq 0 10); do
    echo "$n $( ((n % 5)) && echo P || echo I) $((10 + 2 * n))"
done >"$out/qp10-30.txt"
qps=(--qpfile "$out/qp10-30.txt")
recon=1 add cqm_jvt 64 48 11 scroll --profile high --cqm jvt "${qps[@]}"
recon=1 add cqm_jvt_cavlc 64 48 11 scroll --profile high --no-cabac --cqm jvt "${qps[@]}"
recon=1 add cqm_file 64 48 11 scroll --profile high --cqmfile "$out/matrices.cfg" "${qps[@]}"
recon=1 add cqm_file_cavlc 64 48 11 scroll --profile high --no-cabac --cqmfile "$out/matrices.cfg" "${qps[@]}"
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
for recon in "$out"/*.x264.md5; do
    [[ -s "$recon" ]] || { echo "no reconstruction in $recon" >&2; exit 1; }
done
