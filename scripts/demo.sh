#!/usr/bin/env bash
# Builds the system and runs its demonstration: a simulated device server with three instruments
# on loopback, a demonstration configuration imported into a fresh configuration store, the server
# polling them, and the data logger Tallybook started unattended on one reading. With a display
# ($DISPLAY or $WAYLAND_DISPLAY) Tallybook's window shows the readings until it is closed; without
# one its data log is printed as it grows for DEMO_SECONDS (default 45: the splash takes seven
# seconds, and a data line is logged every ten).
# Everything runs under a temporary folder and a private session bus; nothing touches the
# machine's own configuration, and every process started here is ended on exit.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
"$here/scripts/build.sh"
exec "$here/scripts/demo-run.sh" "$@"
