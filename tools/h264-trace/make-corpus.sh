#!/usr/bin/env bash
# Writes a small corpus of H.264 streams made by the x264 command-line encoder
# into DIR: baseline, main and high profiles, CAVLC and CABAC, 1, 4 and 16
# reference frames, several slices, odd sizes with cropping, weighted prediction,
# deblocking settings, scaling matrices and HRD/VUI parameters. Tiny pictures,
# few frames and parallel encoders keep it fast.
# usage: make-corpus.sh DIR
set -euo pipefail

out="${1:?usage: make-corpus.sh DIR}"
mkdir -p "$out"
source "$(dirname "${BASH_SOURCE[0]}")/corpus-lib.sh"
make_source 40

encode() {  # as x264_cropped, in the background
    x264_cropped "$@" &
}

encode baseline_cavlc_ref1        48  32  6 --profile baseline --ref 1
encode baseline_slices4_ref4      64  48  8 --profile baseline --ref 4 --slices 4
encode baseline_crop_odd          70  46  5 --profile baseline --ref 2
encode main_cabac_ref4            48  32  8 --profile main --ref 4 --weightp 1
encode main_cavlc_slices          64  64  6 --profile main --no-cabac --slices 3 --ref 2
encode main_deblock_offsets       48  32  4 --profile main --deblock -3:2
wait
encode main_no_deblock            48  32  4 --profile main --no-deblock
encode high_8x8_ref16             64  48 20 --profile high --ref 16 --8x8dct --keyint 30
encode high_cavlc_slicemax        96  64  5 --profile high --no-cabac --slice-max-size 200
encode high_crop_weightp          34  18  6 --profile high --ref 3 --weightp 1 --qp 30
encode high_cqm_jvt               48  32  3 --profile high --cqm jvt
encode high_hrd_vui               48  32  4 --profile high --bitrate 300 --vbv-maxrate 300 --vbv-bufsize 300 \
    --nal-hrd vbr --sar 4:3 --colorprim bt709 --transfer bt709 --colormatrix bt709 --overscan show
wait
encode high_keyint_wrap           32  32 40 --profile high --keyint 17 --ref 2
encode high_intra_refresh         48  48  8 --profile high --intra-refresh --keyint 6
wait
rm -f "$src"
for name in baseline_cavlc_ref1 baseline_slices4_ref4 baseline_crop_odd main_cabac_ref4 main_cavlc_slices \
    main_deblock_offsets main_no_deblock high_8x8_ref16 high_cavlc_slicemax high_crop_weightp high_cqm_jvt \
    high_hrd_vui high_keyint_wrap high_intra_refresh; do
    [[ -s "$out/$name.264" ]] || { echo "x264 failed for $name" >&2; exit 1; }
done
