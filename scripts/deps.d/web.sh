#!/usr/bin/env bash
# The page's npm tree, installed from the committed lock file when it is missing or stale.
set -euo pipefail
cd "$(dirname "$0")/../../web"
if [[ ! -f node_modules/.package-lock.json || package-lock.json -nt node_modules/.package-lock.json ]]; then
  npm ci --no-audit --no-fund --loglevel=error
  touch node_modules/.package-lock.json
fi
