#!/usr/bin/env bash
# Builds the system and runs its demonstration.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
build=${TALVERN_BUILD_DIR:-$here/build}
"$here/scripts/build.sh"
echo
echo "Built programs and libraries in $build/bin:"
ls -1 "$build/bin"
