#!/bin/sh
# Runs one test program with a fresh, private HOME and XDG folders, removed afterwards.
set -u
top=$(mktemp -d "${TMPDIR:-/tmp}/velmo-test.XXXXXX") || exit 1
mkdir -p "$top/home/Documents" "$top/config" "$top/data" "$top/cache" "$top/runtime" "$top/tmp"
chmod 700 "$top/runtime"
export HOME="$top/home"
export XDG_CONFIG_HOME="$top/config"
export XDG_DATA_HOME="$top/data"
export XDG_CACHE_HOME="$top/cache"
export XDG_RUNTIME_DIR="$top/runtime"
export TMPDIR="$top/tmp"
# No test talks to the user's session bus (desktop notifications, the file manager): a test that
# needs a bus starts its own.
export DBUS_SESSION_BUS_ADDRESS="unix:path=$top/runtime/no-session-bus"
export QT_QPA_PLATFORM="${QT_QPA_PLATFORM:-offscreen}"
"$@"
rc=$?
rm -rf "$top"
exit $rc
