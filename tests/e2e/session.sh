#!/usr/bin/env bash
# Runs inside dbus-run-session: a real, unlocked Secret Service for the app's credential store, then the driver.
set -uo pipefail
driver=$1
shift
printf 'e2e-keyring-password' | gnome-keyring-daemon --foreground --unlock --components=secrets >"$E2E_OUTPUT/logs/keyring.log" 2>&1 &
keyring=$!
for _ in $(seq 100); do
  if dbus-send --session --print-reply --dest=org.freedesktop.DBus /org/freedesktop/DBus \
      org.freedesktop.DBus.NameHasOwner string:org.freedesktop.secrets 2>/dev/null | grep -q 'boolean true'; then
    break
  fi
  sleep 0.1
done
bash "$(dirname "$0")/../harness/node.sh" "$driver" "$@"
status=$?
kill "$keyring" 2>/dev/null
wait "$keyring" 2>/dev/null
exit $status
