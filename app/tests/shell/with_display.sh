#!/bin/sh
# Runs one program on a virtual display of its own: starts Xvfb, which picks a
# free display number itself and reports it (-displayfd), so that tests
# running side by side never race for a number; then runs the program on a
# private session bus (dbus-run-session) with HOME and the XDG folders in a
# private temporary directory, so the window's web storage never touches the
# user's own. Listing the tests needs no display.
# Usage: sh with_display.sh PROGRAM [ARGS...]
set -eu
case " $* " in
  *" --gtest_list_tests "*) exec "$@" ;;
esac
root=$(mktemp -d "${TMPDIR:-/tmp}/veskar-display.XXXXXX")
xvfb=
cleanup() {
  if [ -n "$xvfb" ]; then
    kill "$xvfb" 2>/dev/null || true
    wait "$xvfb" 2>/dev/null || true
  fi
  rm -rf "$root"
}
trap cleanup EXIT
trap 'exit 1' INT TERM

export HOME="$root/home"
export XDG_CONFIG_HOME="$HOME/.config" XDG_DATA_HOME="$HOME/.local/share" XDG_CACHE_HOME="$HOME/.cache"
export XDG_RUNTIME_DIR="$root/run"
mkdir -p "$XDG_CONFIG_HOME" "$XDG_DATA_HOME" "$XDG_CACHE_HOME"
mkdir -m 0700 "$XDG_RUNTIME_DIR"
unset WAYLAND_DISPLAY
export GDK_BACKEND=x11
# No accessibility bus: the tests do not use it, and starting it is slow.
export NO_AT_BRIDGE=1 GTK_A11Y=none

mkfifo "$root/displayfd"
Xvfb -displayfd 3 -screen 0 1600x1200x24 -nolisten tcp 3>"$root/displayfd" >"$root/xvfb.log" 2>&1 &
xvfb=$!
display=
read -r display <"$root/displayfd" || true
if [ -z "$display" ]; then
  echo "with_display.sh: Xvfb did not start" >&2
  cat "$root/xvfb.log" >&2
  exit 1
fi
export DISPLAY=":$display"
status=0
dbus-run-session -- "$@" || status=$?
exit "$status"
