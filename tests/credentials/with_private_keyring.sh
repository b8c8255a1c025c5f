#!/bin/sh
# Runs a command against a Secret Service of its own: a private home, a private session
# bus and an unlocked gnome-keyring (password in KEYRING_PASSWORD), all stopped and removed
# afterwards. With PARLANDRIX_PROMPT_DISPLAY set, unlock prompts are drawn there by gcr-prompter,
# which the bus starts and this stops; without it, no display is reachable and every prompt is
# dismissed at once.
set -eu
home=$(mktemp -d)
trap 'rm -rf "$home"' EXIT
mkdir -p "$home/data" "$home/config" "$home/cache" "$home/run"
chmod 700 "$home/run"
export HOME="$home" XDG_DATA_HOME="$home/data" XDG_CONFIG_HOME="$home/config" \
  XDG_CACHE_HOME="$home/cache" XDG_RUNTIME_DIR="$home/run" PARLANDRIX_PRIVATE_KEYRING=1 \
  KEYRING_PASSWORD=pw
unset DISPLAY WAYLAND_DISPLAY DBUS_SESSION_BUS_ADDRESS
if [ -n "${PARLANDRIX_PROMPT_DISPLAY:-}" ]; then
  # The prompter needs no accessibility bus, which would be one more process to stop.
  export DISPLAY="$PARLANDRIX_PROMPT_DISPLAY" NO_AT_BRIDGE=1 GTK_A11Y=none
fi
# In the foreground so that its pid is ours to stop: it outlives the bus otherwise.
dbus-run-session -- sh -c '
  printf "%s" "$KEYRING_PASSWORD" | gnome-keyring-daemon --foreground --unlock --components=secrets >/dev/null 2>&1 &
  keyring=$!
  if [ -n "${DISPLAY:-}" ]; then dbus-update-activation-environment DISPLAY NO_AT_BRIDGE GTK_A11Y >/dev/null 2>&1; fi
  tries=0
  until dbus-send --session --print-reply --dest=org.freedesktop.DBus /org/freedesktop/DBus \
      org.freedesktop.DBus.NameHasOwner string:org.freedesktop.secrets 2>/dev/null | grep -q "boolean true"; do
    tries=$((tries + 1))
    if [ "$tries" -gt 100 ]; then echo "gnome-keyring-daemon did not come up" >&2; kill "$keyring"; exit 1; fi
    sleep 0.1
  done
  status=0
  "$@" || status=$?
  prompter=$(dbus-send --session --print-reply --dest=org.freedesktop.DBus /org/freedesktop/DBus \
      org.freedesktop.DBus.GetConnectionUnixProcessID string:org.gnome.keyring.SystemPrompter 2>/dev/null \
      | sed -n "s/^ *uint32 \([0-9]*\)$/\1/p")
  if [ -n "$prompter" ]; then
    kill "$prompter" 2>/dev/null || true
    # The bus reaps what it started, so it stays until the prompter is gone.
    tries=0
    while [ -e "/proc/$prompter" ] && [ "$tries" -lt 30 ]; do tries=$((tries + 1)); sleep 0.1; done
  fi
  kill "$keyring" 2>/dev/null || true
  wait "$keyring" 2>/dev/null || true
  exit "$status"' sh "$@"
