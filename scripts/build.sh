#!/usr/bin/env bash
# Builds the program and its page into build-app/, without tests, benchmarks or fuzzers;
# with --tests, everything (the program, its native tests and the benchmarks) into build/.
set -euo pipefail
cd "$(dirname "$0")/.."
# The environment overrides for tests stay off unless asked for (scripts/test.sh does).
if [[ "${1:-}" == --tests ]]; then
  shift
  cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DPARLANDRIX_TEST_HOOKS=OFF "$@" >/dev/null
  cmake --build build --parallel "$(nproc)"
  exit 0
fi
cmake -S . -B build-app -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DPARLANDRIX_TEST_HOOKS=OFF \
  -DPARLANDRIX_TESTS=OFF -DPARLANDRIX_BENCH=OFF -DPARLANDRIX_FUZZ=OFF -DPARLANDRIX_E2E=OFF "$@" >/dev/null
cmake --build build-app --parallel "$(nproc)" --target parlandrix
