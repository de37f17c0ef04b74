#!/usr/bin/env bash
# The demonstration of demo.sh on a build that is already there ($TALVERN_BUILD_DIR, else build/):
# the simulated device server, the configuration imported into a fresh store, the server and
# Tallybook unattended, as demo.sh describes. It runs under the engineer's own locale: what Tallybook
# shows and logs follows it, what goes to the simulator and the store does not.
# It makes a private session bus of its own unless TALVERN_DEMO_BUS is set, as a caller that
# provides the bus (a test) does.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
build=${TALVERN_BUILD_DIR:-$here/build}
seconds=${DEMO_SECONDS:-45}
bin=$build/bin

if [[ ! -x $bin/TAKyrelOPC ]]; then
  echo
  echo "The server program TAKyrelOPC is not built yet (server/app), so the demonstration cannot run."
  echo "Built programs and libraries in $bin:"
  ls -1 "$bin"
  exit 0
fi

# A private bus for the server and Tallybook; the script runs itself again inside it.
if [[ -z ${TALVERN_DEMO_BUS:-} ]]; then
  export TALVERN_DEMO_BUS=1
  exec dbus-run-session -- "$0" "$@"
fi

work=$(mktemp -d "${TMPDIR:-/tmp}/talvern-demo.XXXXXX")
export TALVERN_MACHINE_HIVE=$work/machine.hive TALVERN_USER_HIVE=$work/user.hive
export TALVERN_DRIVE_C=$work/drive_c TALVERN_DRIVE_D=$work/drive_d
export XDG_CONFIG_HOME=$work/config XDG_DATA_HOME=$work/data
display=''
[[ -n ${DISPLAY:-} || -n ${WAYLAND_DISPLAY:-} ]] && display=1
sim_pid='' server_pid='' logger_pid=''
stop() {
  [[ -n $1 ]] || return 0
  kill "$1" 2>/dev/null || true
  wait "$1" 2>/dev/null || true
}
cleanup() {
  set +e  # a process that ended by the signal must not end the cleanup
  stop "$logger_pid"
  stop "$server_pid"
  if [[ -n $sim_pid ]]; then
    # Asked to quit while its input is still open, else ended.
    if [[ -n ${sim[1]:-} ]] && { echo quit >&"${sim[1]}"; } 2>/dev/null; then
      wait "$sim_pid" 2>/dev/null || true
    else
      stop "$sim_pid"
    fi
  fi
  rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 130' INT
trap 'exit 143' TERM

# The instruments: two meters (device type 0) and a controller (type 1) behind one port.
coproc sim { exec "$bin/kyrelsim" --instrument 1:0 --instrument 2:0 --instrument 3:1; }
sim_pid=$sim_PID
port=''
while read -r -u "${sim[0]}" word value; do
  [[ $word == port ]] && port=$value
  [[ $word == ready ]] && break
done
[[ -n $port ]] || { echo "kyrelsim did not start" >&2; exit 1; }
say() { echo "$*" >&"${sim[1]}"; read -r -u "${sim[0]}" _; }
say set 1 X01 21.500
say set 2 X01 -3.250
say set 3 R08 02
say set 3 R01 200010
echo "Simulated device server on 127.0.0.1:$port with instruments 1, 2 and 3."

# The demonstration configuration (scripts/demo.reg, which Setbench opens too), imported into
# the fresh store with the simulator's port.
sed "s/dword:DEMO_PORT/dword:$(printf %08x "$port")/" "$here/scripts/demo.reg" >"$work/demo.reg"
"$bin/talreg" import "$work/demo.reg" >/dev/null
echo "Configuration imported into $TALVERN_MACHINE_HIVE."

QT_QPA_PLATFORM=offscreen "$bin/TAKyrelOPC" &
server_pid=$!
name=TalvernOPC.Kyrel
for _ in $(seq 100); do
  busctl --user status "$name" >/dev/null 2>&1 && break
  sleep 0.1
done
item=127_0_0_1.K100_1.Reading
echo "Server $name is up."

# Tallybook, unattended: it finds the server, waits for its item list, puts the reading on display
# and logs it once a second; every tenth sample goes to its data log with its quality.
if [[ -n $display ]]; then
  "$bin/Tallybook" 'filelog=c:\demo.txt' "servername=$name" "tags=$item" &
  echo "Tallybook shows $item in its window (close it to end the demonstration); its data log:"
else
  QT_QPA_PLATFORM=offscreen "$bin/Tallybook" 'filelog=c:\demo.txt' "servername=$name" "tags=$item" &
  echo "Tallybook is logging $item unattended (no display); its data log for $seconds seconds:"
fi
logger_pid=$!
log=$TALVERN_DRIVE_C/demo.txt
printed=0
show_log() {
  [[ -f $log ]] || return 0
  local lines i
  mapfile -t lines < <(tr -d '\r' <"$log")
  for ((i = printed; i < ${#lines[@]}; i++)); do echo "  ${lines[i]}"; done
  printed=${#lines[@]}
}

end=$((SECONDS + seconds))
step=0
while kill -0 "$logger_pid" 2>/dev/null && { [[ -n $display ]] || ((SECONDS < end)); }; do
  # The instruments drift a little so that the readings live. What the simulator is told is in the
  # instruments' own form, with a decimal point whatever the engineer's locale.
  say set 1 X01 "$(LC_ALL=C awk -v s=$step 'BEGIN { printf "%.3f", 21.5 + s * 0.125 }')"
  say set 2 X01 "$(LC_ALL=C awk -v s=$step 'BEGIN { printf "%.3f", -3.25 - s * 0.5 }')"
  show_log
  step=$((step + 1))
  sleep 1
done
show_log
