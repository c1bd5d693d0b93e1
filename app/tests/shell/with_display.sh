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
private_home_name=veskar-display
. "$(dirname "$0")/../../../redaction-core/tests/support/private_home.sh"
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

unset WAYLAND_DISPLAY
export GDK_BACKEND=x11
# No accessibility bus: the tests do not use it, and starting it is slow.
export NO_AT_BRIDGE=1 GTK_A11Y=none
# The web process runs sandboxed without the cache folder; Mesa would say so per shader.
export MESA_SHADER_CACHE_DISABLE=true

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
