#!/bin/sh
# Runs a command beside a real desktop keyring that can prompt: a private home, an Xvfb display,
# a private session bus and gnome-keyring on it (started unlocked with the password "pw"), whose
# unlock prompts gcr-prompter draws on that display. Everything it starts is stopped by its own id.
# The command gets KEYRING_PASSWORD and DISPLAY, and locks the keyring itself.
set -eu
home=$(mktemp -d)
xvfb=
cleanup() {
  [ -n "$xvfb" ] && kill "$xvfb" 2>/dev/null && wait "$xvfb" 2>/dev/null
  rm -rf "$home"
}
trap cleanup EXIT
trap 'exit 130' INT TERM
mkdir -p "$home/data" "$home/config" "$home/cache" "$home/run"
chmod 700 "$home/run"
export HOME="$home" XDG_DATA_HOME="$home/data" XDG_CONFIG_HOME="$home/config" \
  XDG_CACHE_HOME="$home/cache" XDG_RUNTIME_DIR="$home/run" KEYRING_PASSWORD=pw
unset WAYLAND_DISPLAY DBUS_SESSION_BUS_ADDRESS
# The prompter needs no accessibility bus, which would be one more process to stop.
export NO_AT_BRIDGE=1 GTK_A11Y=none

exec 3>"$home/display"
Xvfb -displayfd 3 -screen 0 1920x1080x24 -nolisten tcp >/dev/null 2>&1 &
xvfb=$!
exec 3>&-
tries=0
until [ -s "$home/display" ]; do
  tries=$((tries + 1))
  if [ "$tries" -gt 100 ]; then echo "Xvfb did not start" >&2; exit 1; fi
  sleep 0.1
done
export DISPLAY=":$(cat "$home/display")"

status=0
dbus-run-session -- sh -c '
  printf "%s" "$KEYRING_PASSWORD" | gnome-keyring-daemon --foreground --unlock --components=secrets >/dev/null 2>&1 &
  keyring=$!
  dbus-update-activation-environment DISPLAY NO_AT_BRIDGE GTK_A11Y >/dev/null 2>&1
  tries=0
  until gdbus call --session --dest org.freedesktop.DBus --object-path /org/freedesktop/DBus \
      --method org.freedesktop.DBus.NameHasOwner org.freedesktop.secrets 2>/dev/null | grep -q true; do
    tries=$((tries + 1))
    if [ "$tries" -gt 100 ]; then echo "gnome-keyring-daemon did not come up" >&2; kill "$keyring"; exit 1; fi
    sleep 0.1
  done
  status=0
  "$@" || status=$?
  # The bus activated the prompter: ask the bus for its process.
  prompter=$(gdbus call --session --dest org.freedesktop.DBus --object-path /org/freedesktop/DBus \
      --method org.freedesktop.DBus.GetConnectionUnixProcessID org.gnome.keyring.SystemPrompter 2>/dev/null \
      | sed -n "s/^(uint32 \([0-9]*\),)$/\1/p")
  [ -n "$prompter" ] && kill "$prompter" 2>/dev/null
  kill "$keyring" 2>/dev/null || true
  wait "$keyring" 2>/dev/null || true
  exit "$status"' sh "$@" || status=$?
exit "$status"
