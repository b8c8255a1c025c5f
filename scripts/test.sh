#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test: the native and page tests,
# the native tests again under AddressSanitizer and UndefinedBehaviorSanitizer, and the fuzzers.
set -euo pipefail
cd "$(dirname "$0")/.."
jobs=$(nproc)

bash scripts/deps.sh --tests
bash scripts/build.sh --tests -DPARLANDRIX_TEST_HOOKS=ON

echo "== tests"
ctest --test-dir build --output-on-failure --parallel "$jobs"

echo "== native tests under ASan and UBSan, and the fuzzers"
CC=clang CXX=clang++ cmake -S . -B build-sanitize -G Ninja -DCMAKE_BUILD_TYPE=Debug \
  -DPARLANDRIX_SANITIZE=ON -DPARLANDRIX_FUZZ=ON -DPARLANDRIX_BUILD_APP=OFF \
  -DPARLANDRIX_BUILD_WEB=OFF -DPARLANDRIX_BENCH=OFF -DPARLANDRIX_E2E=OFF >/dev/null
cmake --build build-sanitize --parallel "$jobs"
ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
  ctest --test-dir build-sanitize --output-on-failure --parallel "$jobs"
