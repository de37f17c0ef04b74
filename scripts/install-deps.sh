#!/usr/bin/env bash
# Installs the Debian packages the build and the tests need, only when some are missing.
set -euo pipefail
packages=(build-essential cmake ninja-build pkg-config qt6-base-dev libgl-dev libsqlite3-dev
          libgtest-dev libgmock-dev libbenchmark-dev dbus dbus-bin libglib2.0-bin
          systemd   # busctl, used by the kit tests
          locales)  # locale sources for localedef (the tests under engineers' locales)
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
((${#missing[@]})) || exit 0

# On a freshly started machine another installation (unattended upgrades) may hold the package
# manager's locks, and apt-get fails at once on a held lock. Wait for them, a few minutes at most.
lock_wait=${TALVERN_APT_LOCK_WAIT:-300}  # seconds, in all
lock_files=(/var/lib/dpkg/lock-frontend /var/lib/dpkg/lock /var/lib/apt/lists/lock /var/cache/apt/archives/lock)
deadline=$((SECONDS + lock_wait))

# "PID (command)" of each process holding a lock on one of the lock files, one a line.
lock_holders() {
  local file inode pid
  for file in "${lock_files[@]}"; do
    [ -e "$file" ] || continue
    inode=$(stat -c %i "$file")
    # /proc/locks: "1: POSIX  ADVISORY  WRITE 1234 fe:00:408225 0 EOF"; a waiter's line has "->"
    # after the number and holds nothing.
    for pid in $(awk -v inode="$inode" '$2 != "->" && $5 > 0 { split($6, id, ":"); if (id[3] == inode) print $5 }' /proc/locks); do
      echo "$pid ($(cat "/proc/$pid/comm" 2>/dev/null))"
    done
  done | sort -u
}

# Returns once no process holds a lock; fails, naming the holders, when the time is up.
wait_for_package_locks() {
  local holders said=""
  while holders=$(lock_holders) && [ -n "$holders" ]; do
    holders=${holders//$'\n'/, }
    if ((SECONDS >= deadline)); then
      echo "The package manager is still in use after ${lock_wait} s, by: $holders" >&2
      return 1
    fi
    if [ "$holders" != "$said" ]; then
      echo "Waiting (at most $((deadline - SECONDS)) s more) for the package manager, in use by: $holders"
      said=$holders
    fi
    sleep 2
  done
}

# Runs apt-get; when it failed while another process took a lock in between, waits and tries again.
apt_get() {
  wait_for_package_locks
  until $sudo apt-get "$@"; do
    [ -n "$(lock_holders)" ] || return 1
    wait_for_package_locks
  done
}

echo "Installing: ${missing[*]}"
sudo=""
[ "$(id -u)" -eq 0 ] || sudo="sudo"
apt_get update -qq
export DEBIAN_FRONTEND=noninteractive
apt_get -o DPkg::Lock::Timeout=$((deadline > SECONDS ? deadline - SECONDS : 0)) install -y -qq "${missing[@]}"
