#!/usr/bin/env bash
# The page's npm tree, installed from the committed lock file when it is missing or stale.
set -euo pipefail
cd "$(dirname "$0")/../../web"
# The patches in patches/ are applied by the install (postinstall), so a newer patch installs again too.
stale=false
if [[ ! -f node_modules/.package-lock.json || package-lock.json -nt node_modules/.package-lock.json ]]; then
  stale=true
else
  for patch in patches/*.patch; do
    [[ -e $patch && $patch -nt node_modules/.package-lock.json ]] && stale=true
  done
fi
if [[ $stale == true ]]; then
  npm ci --no-audit --no-fund --loglevel=error
  touch node_modules/.package-lock.json
fi
