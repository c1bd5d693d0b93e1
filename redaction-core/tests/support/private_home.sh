# Sourced by the test wrappers that start desktop services (a keyring, a
# display): makes a private temporary directory, named by $private_home_name,
# in $root, and points HOME, the XDG folders and XDG_RUNTIME_DIR (mode 0700)
# into it, so that nothing a test starts touches the user's own. The caller
# removes $root when it is done.
root=$(mktemp -d "${TMPDIR:-/tmp}/${private_home_name:-veskar-home}.XXXXXX")
export HOME="$root/home"
export XDG_CONFIG_HOME="$HOME/.config" XDG_DATA_HOME="$HOME/.local/share" XDG_CACHE_HOME="$HOME/.cache"
export XDG_RUNTIME_DIR="$root/run"
mkdir -p "$XDG_CONFIG_HOME" "$XDG_DATA_HOME" "$XDG_CACHE_HOME"
mkdir -m 0700 "$XDG_RUNTIME_DIR"
