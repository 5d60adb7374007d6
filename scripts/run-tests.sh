#!/bin/sh
# Installs what is missing, builds everything and runs every test; then runs
# the acquisition engine's tests again under ThreadSanitizer and the whole
# suite under AddressSanitizer and UndefinedBehaviorSanitizer; last, builds
# the fuzz targets with clang and runs each for a few seconds.
#
# --quick builds and runs the plain suite only, for the edit loop; the full
# run is what counts before a change goes in.
set -eu
cd "$(dirname "$0")/.."
QUICK=0
case "${1:-}" in
    --quick) QUICK=1 ;;
    "") ;;
    *) echo "usage: $0 [--quick]" >&2; exit 2 ;;
esac
if [ "$QUICK" = 1 ]; then
    ./scripts/install-deps.sh test
else
    ./scripts/install-deps.sh test fuzz
fi
BUILD_DIR=${BUILD_DIR:-build}
# Each test case runs in a process of its own; two at a time per core.
JOBS=$(( $(nproc) * 2 ))

cmake -S . -B "$BUILD_DIR" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DZEVAVORURI_BUILD_TESTS=ON
cmake --build "$BUILD_DIR"
ctest --test-dir "$BUILD_DIR" --output-on-failure -j "$JOBS"
if [ "$QUICK" = 1 ]; then
    exit 0
fi

TSAN_DIR="$BUILD_DIR-tsan"
cmake -S . -B "$TSAN_DIR" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DZEVAVORURI_SANITIZE_THREAD=ON \
    -DZEVAVORURI_BUILD_TESTS=ON
# The cases where threads meet (label "engine": the acquisition engine, the
# fault soak, the long-life runs and the tool's own threads), but those that fork a
# file-size-limited child of a threaded process ("forks-child"), which the
# sanitizer cannot follow; they run in the normal build above.
cmake --build "$TSAN_DIR" --target engine_tests
TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1 suppressions=$(pwd)/tests/tsan.supp" \
    ctest --test-dir "$TSAN_DIR" --output-on-failure -j "$JOBS" -L engine -LE forks-child

# The whole suite again with AddressSanitizer, LeakSanitizer and
# UndefinedBehaviorSanitizer, but the cases that fork a file-size-limited
# child of a process whose test servers run threads ("forks-child": the
# child can inherit the sanitizer allocator's lock held by another thread and
# wait on it for ever) and the installed-tree check, whose caller is built
# without the sanitizer runtime ("installed-tree"). They run in the normal
# build above.
ASAN_DIR="$BUILD_DIR-asan"
cmake -S . -B "$ASAN_DIR" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DZEVAVORURI_SANITIZE_ADDRESS=ON \
    -DZEVAVORURI_BUILD_TESTS=ON
cmake --build "$ASAN_DIR"
ASAN_OPTIONS="detect_leaks=1:abort_on_error=1" UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1" \
    ctest --test-dir "$ASAN_DIR" --output-on-failure -j "$JOBS" -LE "forks-child|installed-tree"

# The fuzz targets, built with clang in a tree of their own, each run for ten
# seconds from a copy of its seed corpus: libFuzzer adds what it finds to the
# corpus it is given, and nothing is written into the repository. A crash,
# leak or undefined behaviour ends the run; its input is kept in
# $FUZZ_DIR/artifacts/.
FUZZ_DIR="$BUILD_DIR-fuzz"
cmake -S . -B "$FUZZ_DIR" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_COMPILER=clang++ \
    -DZEVAVORURI_FUZZ=ON
cmake --build "$FUZZ_DIR" --target parse_json_fuzz uri_fuzz catalog_fuzz url_parts_fuzz
mkdir -p "$FUZZ_DIR/artifacts"
corpora=$(mktemp -d)
trap 'rm -rf "$corpora"' EXIT
for pair in parse_json_fuzz:answer uri_fuzz:uri catalog_fuzz:catalog url_parts_fuzz:url; do
    target=${pair%%:*}
    corpus=${pair#*:}
    cp -R "tests/fuzz/corpus/$corpus" "$corpora/$corpus"
    echo "fuzzing $target for 10 s"
    "$FUZZ_DIR/tests/fuzz/$target" "$corpora/$corpus" -max_total_time=10 -print_final_stats=1 \
        -artifact_prefix="$FUZZ_DIR/artifacts/$target-"
done
