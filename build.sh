#!/usr/bin/env bash
# Set-up, build, run and test Tarvelin on Debian 12.
#   ./build.sh run    install what is missing, build, start the program
#   ./build.sh test   install what is missing, check formatting and clang-tidy, build every configuration,
#                     run every test
#   ./build.sh test-under-load [ROUNDS]
#                     the test stages with both cores kept busy, ROUNDS times in a row
#   ./build.sh bench  install what is missing, build an optimised tree with the benchmarks
#   ./build.sh package  build a Debian package (.deb) under build/package/
set -euo pipefail
cd "$(dirname "$0")"
JOBS=${JOBS:-2}

RUN_PACKAGES=(cmake g++ make pkg-config qt6-base-dev qt6-tools-dev qt6-l10n-tools qt6-translations-l10n
              fonts-noto-cjk libcap2-bin libc-ares-dev libcap-dev libmicrohttpd-dev libsqlite3-dev)
TEST_PACKAGES=(libgtest-dev libgmock-dev libbenchmark-dev clang clang-format clang-tidy libclang-rt-14-dev
               g++-mingw-w64-x86-64 iproute2 fping xvfb xauth xdotool x11-utils openbox imagemagick
               desktop-file-utils appstream dpkg-dev file man-db prometheus nftables curl tzdata ccache
               dbus-daemon dunst trayer dnsmasq-base iputils-ping)

install_missing() {
    local missing=()
    for package in "$@"; do
        dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed" || missing+=("$package")
    done
    [ ${#missing[@]} -eq 0 ] && return 0
    echo "Installing: ${missing[*]}"
    local sudo=()
    if [ "$(id -u)" -ne 0 ]; then
        command -v sudo >/dev/null || { echo "Please install as root: apt-get install ${missing[*]}" >&2; exit 1; }
        sudo=(sudo)
    fi
    "${sudo[@]}" apt-get update -q
    DEBIAN_FRONTEND=noninteractive "${sudo[@]}" apt-get install -y -q --no-install-recommends "${missing[@]}"
}

configure() {  # configure DIR [cmake options...]
    local dir=$1
    shift
    local launcher=()
    # A compiler cache, when one is installed, makes rebuilding the five configurations much cheaper. Paths
    # inside this checkout are hashed relative to it, so a fresh clone elsewhere reuses what an earlier one
    # compiled (an absolute path the code is given, such as the tests' source folder, still tells them apart).
    if command -v ccache >/dev/null; then
        launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
        export CCACHE_BASEDIR=${CCACHE_BASEDIR:-$PWD} CCACHE_NOHASHDIR=${CCACHE_NOHASHDIR:-true}
    fi
    cmake -S . -B "$dir" -DCMAKE_BUILD_TYPE="${BUILD_TYPE:-RelWithDebInfo}" "${launcher[@]}" "$@" >/dev/null
}

run_program() {
    install_missing "${RUN_PACKAGES[@]}"
    configure build/release -DBUILD_TESTING=OFF
    cmake --build build/release --target tarvelin -j "$JOBS"
    if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
        cat >&2 <<'TXT'
Tarvelin is a desktop program and no display was found (neither DISPLAY nor WAYLAND_DISPLAY is set).
Start it from a desktop session, or under a virtual X server:
    apt-get install xvfb && xvfb-run -a ./build/release/tarvelin
TXT
        exit 1
    fi
    exec ./build/release/tarvelin
}

# The sanitizer builds are Debug builds: GCC 12's flow-based warnings (-Warray-bounds, -Wrestrict) give
# false alarms inside libstdc++ at -O2, and warnings are errors there.
sanitizer_environment() {
    export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1}
    export LSAN_OPTIONS=${LSAN_OPTIONS:-suppressions=$PWD/tools/lsan.supp:print_suppressions=0}
    export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
    export TSAN_OPTIONS=${TSAN_OPTIONS:-halt_on_error=1 second_deadlock_stack=1}
}

check_format() {
    echo "== Formatting (clang-format, the repository's .clang-format)"
    local files
    mapfile -t files < <(git ls-files -- 'src/*.cpp' 'src/*.h' 'tests/*.cpp' 'tests/*.h' 'bench/*.cpp' \
        'bench/*.h' 'fuzz/*.cpp' 'fuzz/*.h' 'tools/*.cpp' 'tools/*.h')
    clang-format --dry-run --Werror "${files[@]}"
}

# The thread-safety analysis needs clang, so the ThreadSanitizer build is a clang build; the app is built
# there too, so that its locks are checked, but only the core tests run under TSan (Qt is not instrumented).
build_thread_checked() {
    echo "== clang build with -Wthread-safety and ThreadSanitizer, warnings as errors"
    CXX=clang++ BUILD_TYPE=Debug configure build/tsan -DTARVELIN_SANITIZE=thread -DTARVELIN_WERROR=ON
    cmake --build build/tsan -j "$JOBS"
}

check_tidy() {
    echo "== clang-tidy on the core, the headless prober and the window program (.clang-tidy)"
    run-clang-tidy -quiet -p build/tsan -j "$JOBS" \
        'src/(port|text|timefmt|monitor|settings|history|cli|app)/[^/]*\.cpp$' > build/tidy.log 2>&1 || {
        sed 's/\x1b\[[0-9;]*m//g' build/tidy.log | grep -E -A3 '(warning|error):'
        echo "clang-tidy found faults"
        exit 1
    }
}

build_address_checked() {
    echo "== Build under AddressSanitizer and UndefinedBehaviorSanitizer, warnings as errors"
    # The wine test there runs the tools of the MinGW tree that run_tests builds first.
    BUILD_TYPE=Debug configure build/asan -DTARVELIN_SANITIZE=address,undefined -DTARVELIN_WERROR=ON \
        -DTARVELIN_BUILD_BENCH=ON -DTARVELIN_MINGW_BUILD_DIR="$PWD/build/mingw"
    cmake --build build/asan -j "$JOBS"
}

run_fuzzers() {
    echo "== Fuzz targets (libFuzzer, ${FUZZ_SECONDS:-30} s each)"
    CXX=clang++ configure build/fuzz -DTARVELIN_BUILD_APP=OFF -DBUILD_TESTING=OFF -DTARVELIN_BUILD_FUZZ=ON \
        -DTARVELIN_SANITIZE=address,undefined
    cmake --build build/fuzz -j "$JOBS"
    for fuzzer in build/fuzz/fuzz/*_fuzz; do
        [ -x "$fuzzer" ] || continue
        name=$(basename "$fuzzer")
        mkdir -p "build/fuzz/corpus/$name"
        seeds=()
        [ -d "fuzz/seeds/$name" ] && seeds=("fuzz/seeds/$name")
        "$fuzzer" -max_total_time="${FUZZ_SECONDS:-30}" -print_final_stats=0 "build/fuzz/corpus/$name" "${seeds[@]}" \
            > "build/fuzz/$name.log" 2>&1 || { tail -n 40 "build/fuzz/$name.log"; echo "$name failed"; exit 1; }
        echo "$name: $(grep -E '^#[0-9]+.*(DONE|pulse)' "build/fuzz/$name.log" | tail -n 1)"
    done
}

run_test_stages() {
    echo "== Core tests under ThreadSanitizer"
    (cd build/tsan && ctest -L core --output-on-failure --timeout 900 -j "$JOBS")
    echo "== Every test under AddressSanitizer and UndefinedBehaviorSanitizer"
    (cd build/asan && ctest --output-on-failure --timeout 900 -j "$JOBS")
}

run_tests() {
    install_missing "${RUN_PACKAGES[@]}" "${TEST_PACKAGES[@]}"
    sanitizer_environment
    check_format

    echo "== The portable core for Windows (MinGW-w64 cross build)"
    configure build/mingw -DCMAKE_SYSTEM_NAME=Windows -DCMAKE_CXX_COMPILER=x86_64-w64-mingw32-g++-posix \
        -DTARVELIN_BUILD_APP=OFF -DBUILD_TESTING=OFF -DTARVELIN_WERROR=ON
    cmake --build build/mingw -j "$JOBS"

    run_fuzzers
    build_thread_checked
    check_tidy
    build_address_checked
    run_test_stages
}

# The test stages again, with two busy loops keeping both cores loaded the whole time, ROUNDS times
# (default 1): a test that passes only on an idle machine fails here.
run_tests_under_load() {
    local rounds=${1:-1}
    install_missing "${RUN_PACKAGES[@]}" "${TEST_PACKAGES[@]}"
    sanitizer_environment
    build_thread_checked
    build_address_checked
    # Global, not local: the exit trap runs after this function has returned, when a failing stage ends the
    # script, and must still see the loops to stop them.
    LOADERS=()
    trap 'kill "${LOADERS[@]}" 2>/dev/null || true' EXIT
    for _ in 1 2; do
        (while :; do :; done) &
        LOADERS+=($!)
    done
    for ((round = 1; round <= rounds; round++)); do
        echo "== Under load, round $round of $rounds"
        run_test_stages
    done
}

run_bench() {
    install_missing "${RUN_PACKAGES[@]}" "${TEST_PACKAGES[@]}"
    BUILD_TYPE=Release configure build/bench -DBUILD_TESTING=OFF -DTARVELIN_BUILD_BENCH=ON
    cmake --build build/bench -j "$JOBS"
    echo "Benchmarks are in build/bench/bench/"
}

# The Debian package, from the same optimised tree as `run`; the program is stripped into the package.
build_package() {
    install_missing "${RUN_PACKAGES[@]}" dpkg-dev file
    configure build/release -DBUILD_TESTING=OFF
    cmake --build build/release -j "$JOBS"
    rm -f build/package/*.deb
    cpack --config build/release/CPackConfig.cmake -B "$PWD/build/package" >/dev/null
    echo "Package: $(ls build/package/*.deb)   install it with: sudo apt install ./$(ls build/package/*.deb)"
}

case "${1:-}" in
    run) run_program ;;
    test) run_tests ;;
    test-under-load) run_tests_under_load "${2:-1}" ;;
    bench) run_bench ;;
    package) build_package ;;
    *) echo "usage: $0 run|test|test-under-load [ROUNDS]|bench|package" >&2; exit 2 ;;
esac
