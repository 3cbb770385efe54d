#!/usr/bin/env bash
# One entry point: setup, build, test, demo, bench, sanitize, fuzz.
set -euo pipefail

ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
BUILD="${KIT_BUILD_DIR:-$ROOT/build}"
# install and demo: the libraries and the two tools alone, without tests or benchmarks.
LIBS_BUILD="$ROOT/build-libs"
PACKAGES="$ROOT/tools/debian-packages"
JOBS="${KIT_JOBS:-$(nproc)}"
FUZZ_SECONDS="${KIT_FUZZ_SECONDS:-60}"
# On a compiler cache miss ccache takes the included files from the dependency file that the
# compiler writes for Ninja, instead of running the preprocessor a second time.
[[ -v CCACHE_DEPEND || -v CCACHE_NODEPEND ]] || export CCACHE_DEPEND=1

log() { printf '== %s\n' "$*" >&2; }

# The package set-up works with apt and dpkg: Debian and the systems built on it.
require_debian() {
    if ! command -v dpkg-query >/dev/null || ! command -v apt-get >/dev/null; then
        log "kit.sh setup needs a Debian-based system (apt-get and dpkg); install the packages of $1 by hand"
        return 1
    fi
}

# package_lists NAME...: the files of the named lists, tools/debian-packages/NAME.txt.
package_lists() {
    local name
    for name; do echo "$PACKAGES/$name.txt"; done
}

# missing_packages NAME...: the packages of the named lists that are not installed, each once.
missing_packages() {
    local name pkg missing=()
    while read -r pkg; do
        [[ -z "$pkg" || "$pkg" == \#* ]] && continue
        dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q "install ok installed" || missing+=("$pkg")
    done < <(for name; do cat "$PACKAGES/$name.txt"; done | awk '!seen[$0]++')
    printf '%s\n' "${missing[@]}"
}

# Another package installation (an unattended upgrade, a second kit.sh) holds the package manager's
# locks: wait for it, saying what is waited for, up to KIT_LOCK_WAIT seconds.
package_manager_busy() {
    local stat comm pid
    for stat in /proc/[0-9]*/stat; do
        # A process that has just ended leaves no stat file: its failed redirection says nothing.
        { read -r pid comm _ <"$stat"; } 2>/dev/null || continue
        case "$comm" in
            "(apt)" | "(apt-get)" | "(aptitude)" | "(dpkg)" | "(unattended-upgr)")
                [[ $pid != $$ ]] && { echo "${comm//[()]/} (pid $pid)"; return 0; } ;;
        esac
    done
    return 1
}

wait_for_package_manager() {
    local limit="${KIT_LOCK_WAIT:-900}" waited=0 holder
    while holder="$(package_manager_busy)"; do
        if ((waited >= limit)); then
            log "the package manager is still busy after ${limit}s: $holder; giving up"
            return 1
        fi
        ((waited % 30 == 0)) && log "waiting for the package manager's lock, held by $holder (${waited}s of ${limit}s)"
        sleep 5
        waited=$((waited + 5))
    done
}

# install_packages NAME...: installs the missing packages of the named lists. None of them ships a
# service (tools/package-check), and apt-get removes no package for them (--no-remove).
install_packages() {
    local missing
    require_debian "$(package_lists "$@" | paste -sd ' ')" || return 1
    missing="$(missing_packages "$@")"
    [[ -z "$missing" ]] && return 0
    if [[ "$(id -u)" != 0 ]]; then
        log "missing packages (run as root to install): $(echo $missing)"
        return 1
    fi
    log "installing $(wc -l <<<"$missing") Debian packages with apt-get; on a fresh machine this may take" \
        "several minutes: $(paste -sd ' ' <<<"$missing")"
    export DEBIAN_FRONTEND=noninteractive
    wait_for_package_manager || return 1
    # The lock timeout covers a start that races the wait above.
    local lock_wait=(-o "DPkg::Lock::Timeout=${KIT_LOCK_WAIT:-900}")
    apt-get "${lock_wait[@]}" update -qq || true
    # shellcheck disable=SC2086
    if ! apt-get "${lock_wait[@]}" install -y -qq --no-install-recommends --no-remove $missing >/dev/null; then
        log "apt-get did not install them (see its message above; kit.sh lets it remove no package)"
        return 1
    fi
}

configure() {
    local dir="$1"; shift
    cmake -S "$ROOT" -B "$dir" -G Ninja "$@" >/dev/null
}

# What ./kit.sh test needs: the build's, what the tests compile against, their peers, the fuzzing compiler.
cmd_setup() { install_packages build build-tests test fuzz; }

# configure_build [dir [cmake arguments]]: the build tree (build/), or another with more arguments.
configure_build() {
    local dir="${1:-$BUILD}"
    (($# > 0)) && shift
    # shellcheck disable=SC2086
    configure "$dir" -DCMAKE_BUILD_TYPE="${KIT_BUILD_TYPE:-RelWithDebInfo}" ${KIT_CMAKE_ARGS:-} "$@"
}

configure_libs() { configure_build "$LIBS_BUILD" -DKIT_TESTS=OFF -DKIT_BENCH=OFF; }

# build_tree [target...]: everything, or only the named targets.
build_tree() {
    configure_build
    local targets=()
    (($# > 0)) && targets=(--target "$@")
    cmake --build "$BUILD" -j "$JOBS" "${targets[@]}"
}

cmd_build() {
    install_packages build build-tests
    build_tree "$@"
}

run_ctest() {
    local dir="$1"; shift
    ctest --test-dir "$dir" --output-on-failure -j "$JOBS" --timeout 600 "$@"
}

# quiet_build <name> <dir> <log> [target...]: builds the tree, or the targets, with the whole output
# in the log; the terminal gets the progress at each quarter and, when the build fails, its errors.
quiet_build() {
    local name="$1" dir="$2" output="$3" targets=()
    shift 3
    (($# > 0)) && targets=(--target "$@")
    mkdir -p "$(dirname "$output")"
    log "building $name (the whole output: $output)"
    if cmake --build "$dir" -j "$JOBS" "${targets[@]}" 2>&1 | tee "$output" | awk -v name="$name" '
        /^\[[0-9]+\/[0-9]+\] / {
            split(substr($1, 2), step, "/")
            quarter = int(4 * step[1] / step[2])
            if (quarter > shown) {
                shown = quarter
                printf "== %s: %d%% (%d of %d steps)\n", name, 25 * quarter, step[1], step[2] + 0
                fflush()
            }
        }
        /^ninja: no work to do/ { printf "== %s: up to date\n", name }' >&2; then
        return 0
    fi
    log "the build of $name failed; its errors (the whole output: $output):"
    grep -E '^FAILED: |: (fatal )?error: |undefined reference|^ninja: build stopped|^CMake Error' "$output" |
        cut -c1-300 | head -n 40 >&2 || true
    return 1
}

# quiet_ctest <dir> <log> [ctest arguments]: runs the tests with the whole output in the log (a failed
# test's output included); the terminal gets the progress at each quarter, a line for each test
# that fails, and the summary.
quiet_ctest() {
    local dir="$1" output="$2" status=0
    shift 2
    mkdir -p "$(dirname "$output")"
    log "testing (the whole output: $output)"
    ctest --test-dir "$dir" --output-on-failure -j "$JOBS" --timeout 600 "$@" 2>&1 | tee "$output" | awk '
        $1 ~ /^[0-9]+\/[0-9]+$/ && $2 == "Test" {
            split($1, step, "/")
            if ($0 ~ /\*\*\*Skipped/) {
                skipped++
            } else if ($0 ~ /\*\*\*/) {
                line = $0
                sub(/^ +/, "", line)
                gsub(/ \.+/, " ", line)
                gsub(/ +/, " ", line)
                print "== FAILED " line
            }
            quarter = int(4 * step[1] / step[2])
            if (quarter > shown && quarter < 4) {
                shown = quarter
                printf "== tests: %d%% (%d of %d)\n", 25 * quarter, step[1], step[2]
            }
            fflush()
        }
        /tests passed, .* tests failed out of / || /^Total Test time/ || /^No tests were found/ { print "== " $0 }
        END { if (skipped) printf "== %d skipped (they name what they miss in the log)\n", skipped }' >&2 ||
        status=$?
    # ctest stopped before its summary: its last lines say why.
    grep -qE 'tests passed, |^No tests were found' "$output" || tail -n 5 "$output" >&2
    return $status
}

cmd_test() {
    cmd_setup
    configure_build
    local logs="$BUILD/kit-logs" status=0
    quiet_build "the libraries, tools and tests" "$BUILD" "$logs/build.log"
    quiet_ctest "$BUILD" "$logs/test.log" "$@" || status=$?
    # The whole suite (no ctest selection) also checks that the fuzz targets build.
    if (($# == 0)); then
        check_fuzz_targets || status=1
    fi
    return $status
}

# configure_fuzz <dir> [cmake arguments]: the clang build of the fuzz targets.
configure_fuzz() {
    local dir="$1"
    shift
    configure "$dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
        -DKIT_FUZZ=ON -DKIT_TESTS=OFF -DKIT_BENCH=OFF "$@"
}

# fuzz_corpora <dir> <name>: the corpus folders of a target, its own working folder first
# (where libFuzzer writes), then its seeds and the shared seed folders it names.
fuzz_corpora() {
    local dir="$1" name="$2" folder
    mkdir -p "$dir/corpus/$name"
    echo "$dir/corpus/$name"
    [[ -d "$ROOT/tools/fuzz/corpus/$name" ]] && echo "$ROOT/tools/fuzz/corpus/$name"
    for folder in $(sed -n 's|^// fuzz-seeds: *||p' "$ROOT/tools/fuzz/${name}_fuzz.cpp" 2>/dev/null); do
        [[ -d "$ROOT/tools/fuzz/corpus/$folder" ]] && echo "$ROOT/tools/fuzz/corpus/$folder"
    done
    return 0
}

# Every fuzz target builds with clang and runs over its seeds once (libFuzzer's -runs=0, at
# most 30 s each), so that `fuzz` cannot break unnoticed. Left out, with a line, without clang.
# Built unoptimised and without debug information in a tree of its own: this only checks that
# the targets build and take their seeds, at half the compile time.
check_fuzz_targets() {
    if ! command -v clang++ >/dev/null 2>&1; then
        log "clang++ is missing: the fuzz targets were not built (./kit.sh setup installs clang)"
        return 0
    fi
    local dir="${KIT_FUZZ_CHECK_DIR:-$ROOT/build-fuzz-check}"
    # Called in a condition, where errexit does not hold: each step is checked.
    if ! configure_fuzz "$dir" -DCMAKE_BUILD_TYPE=Debug -DCMAKE_C_FLAGS_DEBUG=-O0 -DCMAKE_CXX_FLAGS_DEBUG=-O0 ||
        ! quiet_build "the fuzz targets with clang" "$dir" "$dir/kit-logs/build.log"; then
        log "the fuzz targets do not build"
        return 1
    fi
    local target name failed=0 corpora
    for target in "$dir"/bin/*_fuzz; do
        [[ -x "$target" ]] || continue
        name="$(basename "$target" _fuzz)"
        mapfile -t corpora < <(fuzz_corpora "$dir" "$name")
        if ! "$target" -runs=0 -max_total_time=30 -timeout=10 -rss_limit_mb=2048 -artifact_prefix="$dir/" \
            "${corpora[@]}" 2>"$dir/$name.seeds.log"; then
            log "$name fails on its seeds (see $dir/$name.seeds.log)"
            failed=1
        fi
    done
    return $failed
}

# kalvorn-cli COMMAND against the reference call service, started on a free port of 127.0.0.1
# with the given switches; fails when the command fails or the client breaks the protocol (the
# service exits 3). connect holds the connection for 2 s; call places a call, sends digits and
# ends it after 2 s.
demo_service() {
    local command="$1" dir pid url ca arguments
    shift
    case "$command" in
        connect) arguments=(--seconds 2) ;;
        call) arguments=(--to 1000 --dtmf 123#) ;;
    esac
    dir="$(mktemp -d)"
    /usr/bin/python3 "$ROOT/kalvorn/tests/peer/reference_service.py" --token demo-token --lifetime 120 \
        --dir "$dir" "$@" >"$dir/ready" 2>"$dir/service.log" &
    pid=$!
    for _ in $(seq 100); do [[ -s "$dir/ready" ]] && break; sleep 0.2; done
    url="$(/usr/bin/python3 -c 'import json,sys; print(json.load(sys.stdin)["url"])' <"$dir/ready")"
    ca="$(/usr/bin/python3 -c 'import json,sys; print(json.load(sys.stdin)["ca"])' <"$dir/ready")"
    log "kalvorn-cli $command --service $url ${arguments[*]}${*:+ (service: $*)}"
    "$LIBS_BUILD/bin/kalvorn-cli" "$command" --service "$url" --token demo-token --ca "$ca" "${arguments[@]}" ||
        { kill "$pid"; cat "$dir/service.log" >&2; return 1; }
    kill "$pid"
    wait "$pid" || { cat "$dir/service.log" >&2; return 1; }
    rm -rf "$dir"
}

cmd_demo() {
    install_packages build demo
    # Only the libraries and the programs the demo runs.
    configure_libs
    quiet_build "the two tools" "$LIBS_BUILD" "$LIBS_BUILD/kit-logs/demo-build.log" kalvorn-cli zentrava-cli
    "$LIBS_BUILD/bin/kalvorn-cli" about
    "$LIBS_BUILD/bin/kalvorn-cli" client
    demo_service connect
    demo_service connect --refuse-websocket
    demo_service call
    if [[ -x "$LIBS_BUILD/bin/zentrava-cli" ]]; then
        "$LIBS_BUILD/bin/zentrava-cli" demo
    fi
}

# install [PREFIX]: builds the shared libraries and installs them under PREFIX (/usr/local) with
# the public headers, the pkg-config files and the CMake package configurations.
cmd_install() {
    if (($# > 1)); then
        echo "$0 install: takes at most one argument, PREFIX" >&2
        usage >&2
        exit 2
    fi
    local prefix
    prefix="$(realpath -m "${1:-/usr/local}")"
    install_packages build
    configure_libs
    cmake --build "$LIBS_BUILD" -j "$JOBS" --target pellumar kalvorn zentrava
    cmake --install "$LIBS_BUILD" --prefix "$prefix"
    # The loader's cache learns the libraries of a system folder.
    if [[ "$(id -u)" == 0 && -z "${DESTDIR:-}" ]]; then
        ldconfig
    fi
}

cmd_bench() {
    install_packages build build-tests
    # Missing (another user, another system), the benchmarks that need them are not built or name
    # what they miss.
    install_packages bench || true
    build_tree
    local ran=0
    for bench in "$BUILD"/bin/*_bench; do
        [[ -x "$bench" ]] || continue
        log "$(basename "$bench")"
        "$bench" "$@"
        ran=1
    done
    for script in "$ROOT"/tools/bench/*.sh; do
        [[ -x "$script" ]] || continue
        log "$(basename "$script")"
        BUILD="$BUILD" "$script"
        ran=1
    done
    [[ $ran == 1 ]] || log "no benchmarks yet"
}

cmd_sanitize() {
    install_packages build build-tests test
    local dir="$ROOT/build-asan"
    configure "$dir" -DCMAKE_BUILD_TYPE=Debug -DKIT_SANITIZE=address,undefined -DKIT_BENCH=OFF
    cmake --build "$dir" -j "$JOBS"
    # Each report ends its program in SIGABRT: UBSan would otherwise exit with status 1, which a
    # test that runs a program may take for the program's own failure.
    ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=halt_on_error=1:abort_on_error=1:print_stacktrace=1 \
        run_ctest "$dir" "$@"
}

cmd_tsan() {
    install_packages build build-tests test
    local dir="$ROOT/build-tsan"
    configure "$dir" -DCMAKE_BUILD_TYPE=Debug -DKIT_SANITIZE=thread -DKIT_BENCH=OFF
    cmake --build "$dir" -j "$JOBS"
    TSAN_OPTIONS=halt_on_error=1 run_ctest "$dir" "$@"
}

cmd_fuzz() {
    install_packages build fuzz
    local dir="${KIT_FUZZ_BUILD_DIR:-$ROOT/build-fuzz}"
    configure_fuzz "$dir"
    cmake --build "$dir" -j "$JOBS"
    local ran=0 failed=0
    for target in "$dir"/bin/*_fuzz; do
        [[ -x "$target" ]] || continue
        local name args
        name="$(basename "$target" _fuzz)"
        # Its working folder, its seeds and the shared seed folders of its "// fuzz-seeds:" line.
        mapfile -t args < <(fuzz_corpora "$dir" "$name")
        log "fuzzing $name for ${FUZZ_SECONDS}s"
        if ! "$target" -max_total_time="$FUZZ_SECONDS" -timeout=10 -rss_limit_mb=2048 \
            -artifact_prefix="$dir/" "${args[@]}" 2>"$dir/$name.log"; then
            log "$name FAILED (see $dir/$name.log)"
            failed=1
        else
            tail -n 1 "$dir/$name.log" >&2
        fi
        ran=1
    done
    [[ $ran == 1 ]] || log "no fuzz targets yet"
    return $failed
}

usage() {
    cat <<EOF
usage: $0 COMMAND [ARGUMENTS]
  setup            install the Debian packages that test needs (as root)
  build [TARGET]   configure and build everything, or the named targets, in \$KIT_BUILD_DIR
  test [CTEST]     build, then run every test (ctest arguments pass through, e.g. -R REGEX)
  demo             build the two command-line tools in build-libs/, run them against a local call service
  install [PREFIX] build the shared libraries in build-libs/, install them with their headers, pkg-config
                   files and CMake packages under PREFIX (/usr/local)
  bench [ARGS]     build, run every benchmark
  sanitize [CTEST] build with ASan and UBSan in build-asan/, run the tests there
  tsan [CTEST]     build with ThreadSanitizer in build-tsan/, run the tests there
  fuzz             build the fuzz targets with clang in build-fuzz/, run each for a while
Each command first installs the missing Debian packages it needs (as root), from the lists in
tools/debian-packages/: every command build.txt; build, test, bench, sanitize and tsan
build-tests.txt; demo demo.txt; test, sanitize and tsan test.txt; test and fuzz fuzz.txt; bench
bench.txt. None of them is a service: nothing is left running.
Settings (environment): KIT_BUILD_DIR (build/), KIT_JOBS (all processors), KIT_BUILD_TYPE
(RelWithDebInfo), KIT_CMAKE_ARGS (more cmake arguments), KIT_FUZZ_SECONDS (60 a target),
KIT_LOCK_WAIT (900: seconds to wait for another package installation).
EOF
}

cmd="${1:-}"
case "$cmd" in
    setup | build | test | demo | install | bench | sanitize | tsan | fuzz) shift; "cmd_$cmd" "$@" ;;
    -h | --help | help) usage ;;
    "") echo "$0: no command given" >&2; usage >&2; exit 2 ;;
    *) echo "$0: unknown command \"$cmd\"" >&2; usage >&2; exit 2 ;;
esac
