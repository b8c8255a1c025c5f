#!/usr/bin/env bash
# What the end-to-end test needs beyond Debian's packages: the LiveKit media server, built once from its
# Go module and kept outside the clone, and the stand-in service's npm tree. Quick when both are there.
set -euo pipefail
cd "$(dirname "$0")/../../.."

livekit_version=$(cat tests/e2e/livekit-version)
source scripts/test-tools.sh
tools=$PARLANDRIX_TEST_TOOLS
livekit_bin="$tools/bin/livekit-server-$livekit_version"

if [[ ! -x "$livekit_bin" ]]; then
  if ! command -v go >/dev/null 2>&1; then
    echo "deps: no Go toolchain, so no LiveKit server; the end-to-end test will skip" >&2
  else
    echo "deps: building the LiveKit server $livekit_version from its Go module"
    work=$(mktemp -d)
    trap 'rm -rf "$work"' EXIT
    # Newer releases carry replace directives in their go.mod, which go install refuses; this one has none.
    GOBIN="$work" GOFLAGS=-mod=mod go install -trimpath "github.com/livekit/livekit-server/cmd/server@$livekit_version"
    install -D -m 0755 "$work/server" "$livekit_bin"
  fi
fi

standin=tests/e2e/standin
if [[ ! -f $standin/node_modules/.package-lock.json || $standin/package-lock.json -nt $standin/node_modules/.package-lock.json ]]; then
  (cd "$standin" && npm ci --no-audit --no-fund --loglevel=error)
  touch "$standin/node_modules/.package-lock.json"
fi
