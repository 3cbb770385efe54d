#!/usr/bin/env bash
# zentrava-cli fec: the library's encoder at 640x360, then FEC (Reed-Solomon) over a channel that
# loses 5% of the packets, then rtp-decode. Whenever every lost media packet was restored, the
# pictures equal those of the lossless stream. Then the command's answers to bad input.
# Usage: fec_test.sh ZENTRAVA_CLI WORK_DIR
set -euo pipefail
cli=$1
work=$2
if ! command -v ffmpeg >/dev/null; then
    if [[ -n "${CI:-}" ]]; then
        echo "ffmpeg is not installed" >&2
        exit 1
    fi
    echo "ffmpeg is not installed: skipped"
    exit 77
fi
rm -rf "$work" && mkdir -p "$work"
cd "$work"
ffmpeg -nostdin -v error -f lavfi -i testsrc2=size=640x360:rate=30 -frames:v 60 -pix_fmt yuv420p -f rawvideo in.yuv
"$cli" encode in.yuv 640 360 clean.rtp >/dev/null
# rtp-decode's exit code tells lost pictures; the FEC stream has gaps where its FEC packets were,
# so only the pictures are compared.
"$cli" rtp-decode clean.rtp clean.yuv 2>/dev/null || true
[[ -s clean.yuv ]] || { echo "no pictures from the lossless stream" >&2; exit 1; }

checked=0
for seed in $(seq 1 10); do
    for scheme in rs xor; do
        report=$("$cli" fec clean.rtp out.rtp --scheme "$scheme" --loss 5 --seed "$seed")
        lost_media=$(sed -n 's/.*lost [0-9]* (\([0-9]*\) media.*/\1/p' <<<"$report")
        missing=$(sed -n 's/.*missing \([0-9]*\)$/\1/p' <<<"$report")
        restored=$(sed -n 's/.*restored \([0-9]*\),.*/\1/p' <<<"$report")
        if [[ -z $lost_media || -z $missing || -z $restored ]]; then
            echo "unexpected report: $report" >&2
            exit 1
        fi
        if (( lost_media - missing != restored )); then
            echo "seed $seed $scheme: $lost_media media packets lost, $missing missing, but $restored restored" >&2
            exit 1
        fi
        if (( lost_media > 0 && missing == 0 )); then
            rm -f out.yuv
            "$cli" rtp-decode out.rtp out.yuv 2>/dev/null || true
            if ! cmp -s clean.yuv out.yuv; then
                echo "seed $seed $scheme: every loss restored ($report) but the pictures differ" >&2
                exit 1
            fi
            checked=$((checked + 1))
        fi
    done
done
if (( checked < 2 )); then
    echo "only $checked runs had all their lost media packets restored" >&2
    exit 1
fi

# Bad input: clear errors and non-zero exits; usage on --help.
expect_exit() {  # code, arguments...
    local code=$1
    shift
    set +e
    "$cli" fec "$@" >/dev/null 2>err.txt
    local got=$?
    set -e
    if [[ $got != "$code" || ( $code != 0 && ! -s err.txt ) ]]; then
        echo "fec $*: exit $got, expected $code" >&2
        exit 1
    fi
}
expect_exit 2 clean.rtp out.rtp --scheme parity --loss 5 --seed 1
expect_exit 2 clean.rtp out.rtp --scheme rs --loss 101 --seed 1
expect_exit 2 clean.rtp out.rtp --scheme rs --loss 5 --seed -1
expect_exit 2 clean.rtp out.rtp --scheme rs --loss 5
expect_exit 1 missing.rtp out.rtp --scheme rs --loss 5 --seed 1
head -c 100 clean.rtp >truncated.rtp
expect_exit 1 truncated.rtp out.rtp --scheme rs --loss 5 --seed 1
printf '\000\003abc' >short.rtp
expect_exit 1 short.rtp out.rtp --scheme rs --loss 5 --seed 1
"$cli" fec --help | grep -q 'usage: zentrava-cli fec IN.rtp OUT.rtp --scheme xor|rs --loss PERCENT --seed N'
echo "$checked runs with every loss restored gave the lossless pictures"
