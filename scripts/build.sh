#!/usr/bin/env bash
# Configures and builds the app and its native tests into build/.
set -euo pipefail
cd "$(dirname "$0")/.."
# The environment overrides for tests stay off unless asked for (scripts/test.sh does).
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DPARLANDRIX_TEST_HOOKS=OFF "$@" >/dev/null
cmake --build build --parallel "$(nproc)"
