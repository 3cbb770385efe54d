# Sourced by shell tests that need outside programs:
#   require_programs ffmpeg gst-launch-1.0
# A missing program ends the test with status 1 and the program's name when CI is set, and with
# status 77 (the tests' SKIP_RETURN_CODE) and the same message otherwise.
require_programs() {
    local program missing=()
    for program in "$@"; do
        command -v "$program" >/dev/null 2>&1 || missing+=("$program")
    done
    [[ ${#missing[@]} == 0 ]] && return 0
    if [[ -n "${CI:-}" ]]; then
        echo "${missing[*]}: not installed (needed by this test; CI is set)" >&2
        exit 1
    fi
    echo "${missing[*]}: not installed: skipped"
    exit 77
}
