#!/usr/bin/env bash
# Talvorin, automatic request server for packet-radio BBSs. Licensed under the MIT licence.
# Installs the Debian packages named as arguments that are not installed yet (with sudo when
# not root). Used by the demo and the test command so that both work on a fresh machine.
set -euo pipefail
missing=()
for package in "$@"; do
  dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed" ||
    missing+=("$package")
done
[ "${#missing[@]}" -gt 0 ] || exit 0
sudo=()
[ "$(id -u)" -eq 0 ] || sudo=(sudo)
"${sudo[@]}" apt-get update -qq
DEBIAN_FRONTEND=noninteractive "${sudo[@]}" apt-get install -y -qq "${missing[@]}" >/dev/null
