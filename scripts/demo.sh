#!/usr/bin/env bash
# Builds the system and runs its demonstration: a simulated device server with three instruments
# on loopback, a demonstration configuration imported into a fresh configuration store, the server
# polling them, and its live readings read over the bus for a few seconds.
# Everything runs under a temporary folder and a private session bus; nothing touches the
# machine's own configuration. DEMO_SECONDS sets how long readings are printed (default 6).
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
build=${TALVERN_BUILD_DIR:-$here/build}
seconds=${DEMO_SECONDS:-6}
"$here/scripts/build.sh"
bin=$build/bin

if [[ ! -x $bin/TAKyrelOPC ]]; then
  echo
  echo "The server program TAKyrelOPC is not built yet (server/app), so the demonstration cannot run."
  echo "Built programs and libraries in $bin:"
  ls -1 "$bin"
  exit 0
fi

# A private bus for the server and the reader; the script runs itself again inside it.
if [[ -z ${TALVERN_DEMO_BUS:-} ]]; then
  export TALVERN_DEMO_BUS=1
  exec dbus-run-session -- "$0" "$@"
fi

work=$(mktemp -d "${TMPDIR:-/tmp}/talvern-demo.XXXXXX")
export TALVERN_MACHINE_HIVE=$work/machine.hive TALVERN_USER_HIVE=$work/user.hive
export TALVERN_DRIVE_C=$work/drive_c TALVERN_DRIVE_D=$work/drive_d
export XDG_CONFIG_HOME=$work/config XDG_DATA_HOME=$work/data
export QT_QPA_PLATFORM=offscreen
sim_pid='' server_pid=''
cleanup() {
  [[ -n $server_pid ]] && kill "$server_pid" 2>/dev/null && wait "$server_pid" 2>/dev/null
  if [[ -n $sim_pid ]]; then
    echo quit >&"${sim[1]}" 2>/dev/null || true
    wait "$sim_pid" 2>/dev/null || true
  fi
  rm -rf "$work"
}
trap cleanup EXIT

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

# The demonstration configuration, imported into the fresh store.
root='HKEY_LOCAL_MACHINE\Software\Talvern Electronics\KyrelOPC'
cat >"$work/demo.reg" <<EOF
REGEDIT4

[$root\\Server]
"Logging"=dword:00000001
"StayActive"=dword:00000001
"ShowTrayIcon"=dword:00000000

[$root\\CommDevices]
"Version"="2.1.0"

[$root\\CommDevices\\127_0_0_1]
"Serial"="9600,o,7,1 RS232 fixed"
"CommDevice"=dword:00000004
"Locator"="127.0.0.1"
"PortNumber"=dword:$(printf %08x "$port")
"ReadInterval"=dword:000001f4
"Device"="Ethernet option"

[$root\\CommDevices\\127_0_0_1\\K100_1]
"_tagReading"="*01X01\\\\r~10~0~0~R~"

[$root\\CommDevices\\127_0_0_1\\K100_2]
"_tagReading"="*02X01\\\\r~10~0~0~R~"

[$root\\CommDevices\\127_0_0_1\\K200_3]
"_tagSetPoint1"="*03R01\\\\r~1~1~0~RW~"
EOF
"$bin/talreg" import "$work/demo.reg" >/dev/null
echo "Configuration imported into $TALVERN_MACHINE_HIVE."

"$bin/TAKyrelOPC" &
server_pid=$!
name=TalvernOPC.Kyrel
for _ in $(seq 100); do
  busctl --user status "$name" >/dev/null 2>&1 && break
  sleep 0.1
done
items=(127_0_0_1.K100_1.Reading 127_0_0_1.K100_2.Reading 127_0_0_1.K200_3.SetPoint1)
echo "Server $name is up; reading ${items[*]} every half second:"

end=$((SECONDS + seconds))
step=0
while ((SECONDS < end)); do
  # The instruments drift a little so that the readings live.
  say set 1 X01 "$(awk -v s=$step 'BEGIN { printf "%.3f", 21.5 + s * 0.125 }')"
  say set 2 X01 "$(awk -v s=$step 'BEGIN { printf "%.3f", -3.25 - s * 0.5 }')"
  busctl --user call "$name" /OPC org.talvern.OPC.Server1 Read as ${#items[@]} "${items[@]}" |
    awk -v names="${items[*]}" 'BEGIN { split(names, n, " ") }
      { i = 0; for (f = 3; f + 3 <= NF; f += 6) printf "  %-28s %10s  quality %s\n", n[++i], $(f + 2), $(f + 3); print "" }'
  step=$((step + 1))
  sleep 0.5
done
