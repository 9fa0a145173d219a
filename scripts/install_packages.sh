#!/usr/bin/env bash
# Talvorin, automatic request server for packet-radio BBSs. Licensed under the MIT licence.
# Installs the Debian packages named as arguments that are not installed yet (with sudo when
# not root), after saying which. Used by the demo, the test command and the package build so
# that they work on a fresh machine. Another package manager at work (an apt-get of someone
# else's, the daily apt jobs) is waited for, up to TALVORIN_APT_WAIT seconds (default 600).
set -euo pipefail
wait_seconds=${TALVORIN_APT_WAIT:-600}
missing=()
for package in "$@"; do
  # Installed is installed, whatever triggers are still pending on it.
  case $(dpkg-query -W -f='${db:Status-Status}\n' "$package" 2>/dev/null | head -n 1 || true) in
    installed | triggers-pending | triggers-awaited) ;;
    *) missing+=("$package") ;;
  esac
done
[ "${#missing[@]}" -gt 0 ] || exit 0
echo "Installing the missing Debian packages: ${missing[*]}"
echo "  (apt-get; another package manager at work is waited for, up to ${wait_seconds}s)"
sudo=()
[ "$(id -u)" -eq 0 ] || sudo=(sudo)
apt=("${sudo[@]}" env DEBIAN_FRONTEND=noninteractive apt-get -qq
  -o DPkg::Lock::Timeout="$wait_seconds")
# apt-get install waits for the lock by itself; apt-get update does not wait for another update.
log=$(mktemp)
trap 'rm -f "$log"' EXIT
deadline=$((SECONDS + wait_seconds))
until "${apt[@]}" update 2>"$log"; do
  if ! grep -q 'Could not get lock' "$log" || [ "$SECONDS" -ge "$deadline" ]; then
    cat "$log" >&2
    exit 1
  fi
  sleep 5
done
cat "$log" >&2
"${apt[@]}" install -y "${missing[@]}" >/dev/null
