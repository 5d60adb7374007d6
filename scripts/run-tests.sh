#!/bin/sh
# Installs what is missing, builds everything and runs every test; then runs
# the acquisition engine's tests again under ThreadSanitizer.
set -eu
cd "$(dirname "$0")/.."
./scripts/install-deps.sh
BUILD_DIR=${BUILD_DIR:-build}
# Each test case runs in a process of its own; two at a time per core.
JOBS=$(( $(nproc) * 2 ))

cmake -S . -B "$BUILD_DIR" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build "$BUILD_DIR"
ctest --test-dir "$BUILD_DIR" --output-on-failure -j "$JOBS"

TSAN_DIR="$BUILD_DIR-tsan"
cmake -S . -B "$TSAN_DIR" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DZEVAVORURI_SANITIZE_THREAD=ON
cmake --build "$TSAN_DIR" --target quillon_acquisition_test quillon_concurrency_test quillon_targets_test \
    worker_tables_test acquisition_integrity_test dir_lock_helper
# The short-write case forks a child of a threaded process, which the
# sanitizer cannot follow; it runs in the normal build above.
TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1 suppressions=$(pwd)/tests/tsan.supp" \
    ctest --test-dir "$TSAN_DIR" --output-on-failure -j "$JOBS" -R "^(Quillon|WorkerTables)" -E "ShortWrite"
