#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test under a private D-Bus session bus.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
build=${TALVERN_BUILD_DIR:-$here/build}
"$here/scripts/build.sh"
export QT_QPA_PLATFORM=offscreen
cd "$build"
dbus-run-session -- ctest --output-on-failure -j "$(nproc)" "$@"
