# Shared by the corpus scripts: a 96x64 test picture source and x264 runs on it.
# Sourced with $out set to the corpus folder.

# Writes FRAMES pictures of ffmpeg's testsrc2 to $src.
make_source() {  # FRAMES
    src="$out/source_96x64.yuv"
    ffmpeg -v error -y -f lavfi -i "testsrc2=size=96x64:rate=30" -frames:v "$1" -pix_fmt yuv420p -f rawvideo "$src"
}

# Encodes $out/NAME.264 from the source cropped down to WIDTH x HEIGHT, without B pictures.
x264_cropped() {  # NAME WIDTH HEIGHT FRAMES x264-options...
    local name="$1" width="$2" height="$3" frames="$4"
    shift 4
    x264 --quiet --threads 1 --bframes 0 --input-res 96x64 --fps 30 --frames "$frames" \
        --vf "crop:0,0,$((96 - width)),$((64 - height))" "$@" -o "$out/$name.264" "$src" 2>/dev/null
}
