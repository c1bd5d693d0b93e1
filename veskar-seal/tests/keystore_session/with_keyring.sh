#!/bin/sh
# Runs one program against a real keyring. Meant to run inside
# dbus-run-session: starts gnome-keyring-daemon on that private session bus
# with its login keyring created and unlocked, with HOME and the XDG folders in
# a private temporary directory, waits until the daemon owns its bus name,
# runs the program, then stops the daemon and removes the directory.
# Usage: dbus-run-session -- sh with_keyring.sh PROGRAM [ARGS...]
set -eu
private_home_name=veskar-keyring
. "$(dirname "$0")/../../../redaction-core/tests/support/private_home.sh"
daemon=
cleanup() {
  if [ -n "$daemon" ]; then
    kill "$daemon" 2>/dev/null || true
    wait "$daemon" 2>/dev/null || true
  fi
  rm -rf "$root"
}
trap cleanup EXIT
trap 'exit 1' INT TERM

# The login keyring's password comes on standard input; a new keyring is
# created with it, unlocked, and made the default collection.
printf '%s' veskar-test-login | gnome-keyring-daemon --foreground --unlock --components=secrets >"$root/daemon.log" 2>&1 &
daemon=$!
if ! gdbus wait --session --timeout 60 org.freedesktop.secrets; then
  echo "with_keyring.sh: gnome-keyring-daemon did not appear on the session bus" >&2
  cat "$root/daemon.log" >&2
  exit 1
fi
status=0
"$@" || status=$?
exit "$status"
