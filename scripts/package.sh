#!/usr/bin/env bash
# Talvorin, automatic request server for packet-radio BBSs. Licensed under the MIT licence.
# The quick path to the Debian package: builds the program alone (no tests, no sanitizer or
# fuzz builds) with Debian's own build flags, packs it with cpack and checks the package with
# lintian. The full test command, bash scripts/test.sh, runs the same checks among the others.
#
#   bash scripts/package.sh [build directory]      (default build-package)
#
# Leaves the package as <build directory>/talvorin_<version>_<arch>.deb and prints its name.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build-package}
bash scripts/install_packages.sh cmake g++ make zlib1g-dev libcdb-dev dpkg-dev lintian

# The flags a Debian package build uses (hardening included), in place of a CMake build type.
export DEB_BUILD_MAINT_OPTIONS=hardening=+all
cmake --preset package -B "$build" \
  -DCMAKE_CXX_FLAGS="$(dpkg-buildflags --get CPPFLAGS) $(dpkg-buildflags --get CXXFLAGS)" \
  -DCMAKE_EXE_LINKER_FLAGS="$(dpkg-buildflags --get LDFLAGS)" >/dev/null
cmake --build "$build" -j "$(nproc)" >/dev/null
rm -f "$build"/talvorin_*.deb
(cd "$build" && cpack >cpack.log 2>&1) || {
  cat "$build/cpack.log" >&2
  exit 1
}
deb=$(echo "$build"/talvorin_*.deb)
allow_root=()
[ "$(id -u)" -ne 0 ] || allow_root=(--allow-root)
lintian "${allow_root[@]}" --display-info --fail-on error,warning "$deb"
echo "Package: $deb"
