#!/usr/bin/env bash
# Starts the built app; without a display it runs inside a virtual one.
set -euo pipefail
cd "$(dirname "$0")/.."
app=build/src/parlandrix
if [[ -z "${DISPLAY:-}" && -z "${WAYLAND_DISPLAY:-}" ]]; then
  echo "launch: no display; starting inside Xvfb" >&2
  exec xvfb-run -a -s "-screen 0 1920x1080x24" "$app"
fi
exec "$app"
