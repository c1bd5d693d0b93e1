#!/bin/sh
# Runs one program on a virtual display of its own, on a private session bus
# (dbus-run-session) with HOME and the XDG folders in a private temporary
# directory, so the window's web storage never touches the user's own.
# Listing the tests needs no display.
#
# Display numbers are handed out under a lock of ours that is held until the
# server has fully exited. Letting Xvfb pick a free number itself (-displayfd
# alone) races when tests start and stop side by side: a server that is still
# shutting down unlinks /tmp/.X11-unix/X<n> after a new one has already taken
# <n>, and the web process, which runs sandboxed without the abstract socket,
# then cannot reach the display.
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
# Xvfb has no GPU, so WebKit's GPU painting would run on Mesa's software
# rasteriser, whose painting threads have crashed the web process now and
# then (a segfault in swrast or llvmpipe), leaving the window blank and every
# later step unanswered. Skia's own CPU painting draws the same page.
export WEBKIT_SKIA_ENABLE_CPU_RENDERING=1

mkfifo "$root/displayfd"
display=
n=20
while [ "$n" -lt 400 ]; do
  # The lock file lives beside the X sockets, which every test shares.
  exec 9>>"/tmp/.veskar-display-$n.lock"
  if flock -n 9; then
    # Xvfb inherits the lock, so it stays held until the server is gone.
    Xvfb ":$n" -displayfd 3 -screen 0 1600x1200x24 -nolisten tcp \
      3>"$root/displayfd" >"$root/xvfb.log" 2>&1 &
    xvfb=$!
    read -r display <"$root/displayfd" || true
    [ -n "$display" ] && break
    # Taken by a server that is not ours: Xvfb refused the number and exited.
    wait "$xvfb" 2>/dev/null || true
    xvfb=
  fi
  exec 9>&-
  n=$((n + 1))
done
if [ -z "$display" ]; then
  echo "with_display.sh: Xvfb did not start" >&2
  cat "$root/xvfb.log" >&2
  exit 1
fi
export DISPLAY=":$display"
status=0
dbus-run-session -- "$@" 9>&- || status=$?
exit "$status"
