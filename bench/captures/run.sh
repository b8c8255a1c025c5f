#!/usr/bin/env bash
# What the app holds over many Start/Stop cycles in the end-to-end bed (the real app, a real LiveKit
# server, the stand-in service, Xvfb), printed per 10 cycles so that a leak shows as a slope.
#   bash bench/captures/run.sh [cycles]    (200 when not given)
# Figures, not a test: it prints a table and writes tests/e2e/output/cycles-figures/cycles-figures.json.
set -euo pipefail
export E2E_CYCLES=${1:-${E2E_CYCLES:-200}}
exec bash "$(dirname "$0")/../../tests/e2e/run.sh" cycles-figures
