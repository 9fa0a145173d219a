#!/usr/bin/env bash
# Talvorin, automatic request server for packet-radio BBSs. Licensed under the MIT licence.
# Builds the Debian package from a configured and built tree with cpack and checks it with
# lintian: no error and no warning may be reported. Informational tags are shown, not failed.
# Usage: lintian_test.sh BUILD_DIR      Exit 0 pass, 1 fail, 77 skip (no lintian).
set -euo pipefail
build=$(cd "$1" && pwd)
if ! command -v lintian >/dev/null; then
  echo "SKIP: lintian is not installed (apt-get install lintian); the package was not checked"
  exit 77
fi
work=$(mktemp -d /tmp/talvorin-lintian.XXXXXX)
if ! cpack --config "$build/CPackConfig.cmake" -B "$work" >"$work/cpack.log" 2>&1; then
  cat "$work/cpack.log" >&2
  echo "FAIL: cpack could not build the package; see $work" >&2
  exit 1
fi
deb=$(echo "$work"/*.deb)
allow_root=()
[ "$(id -u)" -ne 0 ] || allow_root=(--allow-root)
status=0
lintian "${allow_root[@]}" --display-info --fail-on error,warning "$deb" || status=$?
if [ "$status" -ne 0 ]; then
  echo "FAIL: lintian reported errors or warnings (exit $status) on $deb" >&2
  exit 1
fi
rm -rf "$work"
echo "lintian: $(basename "$deb") has no error and no warning"
