#!/bin/sh
# Runs a command beside a real desktop keyring that can prompt: an Xvfb display of its own, on
# which gcr-prompter draws the unlock prompts of the private keyring that with_private_keyring.sh
# starts (unlocked; the command locks it). Everything is stopped by its own id afterwards.
set -eu
here=$(cd "$(dirname "$0")" && pwd)
number=$(mktemp)
xvfb=
cleanup() {
  if [ -n "$xvfb" ]; then kill "$xvfb" 2>/dev/null || true; wait "$xvfb" 2>/dev/null || true; fi
  rm -f "$number"
}
trap cleanup EXIT
trap 'exit 130' INT TERM
Xvfb -displayfd 3 -screen 0 1920x1080x24 -nolisten tcp 3>"$number" >/dev/null 2>&1 &
xvfb=$!
tries=0
until [ -s "$number" ]; do
  tries=$((tries + 1))
  if [ "$tries" -gt 100 ]; then echo "Xvfb did not start" >&2; exit 1; fi
  sleep 0.1
done
status=0
PARLANDRIX_PROMPT_DISPLAY=":$(cat "$number")" sh "$here/../credentials/with_private_keyring.sh" "$@" || status=$?
exit "$status"
