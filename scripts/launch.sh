#!/usr/bin/env bash
# Starts the built app; without a display it runs inside a virtual one.
set -euo pipefail
cd "$(dirname "$0")/.."
app=build-app/src/parlandrix
# The web engine's sandbox cannot run as root; for anyone else it stays on.
if [[ "$(id -u)" == 0 ]]; then
  export QTWEBENGINE_DISABLE_SANDBOX=1
fi
if [[ -z "${DISPLAY:-}" && -z "${WAYLAND_DISPLAY:-}" ]]; then
  echo "launch: no display; starting inside Xvfb" >&2
  # Xvfb has no GPU: software rendering only.
  export QTWEBENGINE_CHROMIUM_FLAGS="${QTWEBENGINE_CHROMIUM_FLAGS:+$QTWEBENGINE_CHROMIUM_FLAGS }--disable-gpu"
  exec xvfb-run -a -s "-screen 0 1920x1080x24" "$app"
fi
exec "$app"
