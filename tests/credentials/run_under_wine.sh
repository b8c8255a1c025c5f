#!/bin/sh
# Runs a Windows test program in a fresh, private Wine prefix and removes it afterwards.
set -eu
loader=$1
program=$2
prefix=$(mktemp -d)
trap 'wineserver_stop; rm -rf "$prefix"' EXIT
wineserver_stop() { WINEPREFIX="$prefix" "$(dirname "$loader")/wineserver" -k 2>/dev/null || true; }
unset DISPLAY WAYLAND_DISPLAY
export WINEPREFIX="$prefix" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
"$loader" "$program"
