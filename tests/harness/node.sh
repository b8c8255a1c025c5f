#!/usr/bin/env bash
# Runs a test script with node; Node 20 has the WebSocket that the DevTools client speaks only behind a flag.
flags=()
node -e 'process.exit(typeof WebSocket === "function" ? 0 : 1)' || flags+=(--experimental-websocket)
exec node "${flags[@]}" --no-warnings "$@"
