#!/usr/bin/env bash
# Talvorin, automatic request server for packet-radio BBSs. Licensed under the MIT licence.
# Builds the Debian package from a configured and built tree with cpack, unpacks it into a
# scratch root (nothing is installed on this machine) and runs the installed program on a copy
# of the installed example BBS directory, as a sysop would after `apt-get install`.
# Usage: package_test.sh BUILD_DIR SOURCE_DIR
set -euo pipefail
build=$(cd "$1" && pwd)
source=$(cd "$2" && pwd)
work=$(mktemp -d /tmp/talvorin-package.XXXXXX)
fail() {
  echo "FAIL: $*" >&2
  echo "The package and the scratch root have been left in $work" >&2
  exit 1
}

if ! cpack --config "$build/CPackConfig.cmake" -B "$work/out" >"$work/cpack.log" 2>&1; then
  cat "$work/cpack.log" >&2
  fail "cpack could not build the package"
fi
shopt -s nullglob
debs=("$work"/out/*.deb)
shopt -u nullglob
[ "${#debs[@]}" -eq 1 ] || fail "expected one .deb in $work/out, found ${#debs[@]}"
deb=${debs[0]}

# The name apt and the README promise: talvorin_<version>_<arch>.deb.
package=$(dpkg-deb -f "$deb" Package)
version=$(dpkg-deb -f "$deb" Version)
arch=$(dpkg-deb -f "$deb" Architecture)
[ "$package" = talvorin ] || fail "package name is '$package'"
[ "$arch" = "$(dpkg --print-architecture)" ] || fail "architecture is '$arch'"
[ "$(basename "$deb")" = "talvorin_${version}_${arch}.deb" ] ||
  fail "file name $(basename "$deb") is not talvorin_${version}_${arch}.deb"
# Without its library dependencies the package would install on a machine that cannot run it.
dpkg-deb -f "$deb" Depends | grep -q 'libc6' || fail "Depends does not name libc6"

# apt must be able to resolve the package (a simulation installs nothing).
if command -v apt-get >/dev/null; then
  apt-get install -s "$deb" >"$work/apt.log" 2>&1 || { cat "$work/apt.log" >&2; fail "apt-get -s"; }
  grep -q '^Inst talvorin ' "$work/apt.log" || { cat "$work/apt.log" >&2; fail "apt-get -s"; }
fi

root=$work/root
dpkg-deb -x "$deb" "$root"
program=$root/usr/bin/talvorin
examples=$root/usr/share/doc/talvorin/examples/bbs
[ -x "$program" ] || fail "usr/bin/talvorin missing or not executable"
checker=$root/usr/bin/talvorin-check
[ -x "$checker" ] || fail "usr/bin/talvorin-check missing or not executable"
[ -x "$root/usr/bin/talvorin-report" ] || fail "usr/bin/talvorin-report missing or not executable"
for page in man1/talvorin.1 man1/talvorin-check.1 man1/talvorin-report.1 man8/talvorin-serve.8 \
  man8/talvorin-batch.8; do
  gzip -t "$root/usr/share/man/$page.gz" 2>/dev/null || fail "usr/share/man/$page.gz missing"
done
[ -f "$examples/TALVORIN.CFG" ] && [ -f "$examples/ZORDAX.IN" ] ||
  fail "the example BBS directory is not in usr/share/doc/talvorin/examples/bbs"

banner=$("$program" --version)
[ "$banner" = "Talvorin V2.12A" ] || fail "--version of the installed program says '$banner'"
# The Debian version is the banner's, in lower case, and orders after the first package (2.12).
upstream=$(tr '[:upper:]' '[:lower:]' <<<"${banner#Talvorin V}")
[ "${version%-*}" = "$upstream" ] || fail "version $version is not the banner's $upstream-N"
dpkg --compare-versions "$version" gt 2.12 || fail "version $version does not order after 2.12"
zcat "$root/usr/share/doc/talvorin/changelog.Debian.gz" | head -1 | grep -qF "talvorin ($version)" ||
  fail "changelog.Debian.gz does not start with the entry for $version"

# The licence in the package is the one in LICENSE, word for word.
words() { tr -s ' \n' '\n\n' | grep -v '^\.$' | grep .; }
copyright=$root/usr/share/doc/talvorin/copyright
[ -f "$copyright" ] || fail "usr/share/doc/talvorin/copyright missing"
cmp -s <(sed -n '/^ Permission is hereby granted/,$p' "$copyright" | words) \
  <(sed -n '/^Permission is hereby granted/,$p' "$source/LICENSE" | words) ||
  fail "the licence in usr/share/doc/talvorin/copyright differs from LICENSE"

# The logrotate snippet is a conffile, so that the sysop's edits survive an upgrade.
[ -f "$root/etc/logrotate.d/talvorin" ] || fail "etc/logrotate.d/talvorin missing"
dpkg-deb -I "$deb" conffiles | grep -qx /etc/logrotate.d/talvorin ||
  fail "etc/logrotate.d/talvorin is not a conffile"
! dpkg-deb -c "$deb" | grep -q ' \./usr/local/' || fail "the package has files in /usr/local"

# The installed example directory is read-only documentation: the sysop copies it.
bbs=$work/bbs
cp -r "$examples" "$bbs"
chmod -R u+w "$bbs"
status=0
# The checker finds nothing wrong with the example before the run.
(cd "$bbs" && env -u SAMAPI TALVORIN_CALLBOOK=callbook.txt "$checker" </dev/null \
  >"$work/check.txt" 2>&1) || status=$?
[ "$status" -eq 0 ] || { cat "$work/check.txt" >&2; fail "talvorin-check exited with $status"; }
grep -q '^Nothing wrong found\.$' "$work/check.txt" || fail "talvorin-check found something"
(cd "$bbs" && env -u SAMAPI TALVORIN_CALLBOOK=callbook.txt "$program" </dev/null \
  >"$work/screen.txt" 2>&1) || status=$?
[ "$status" -eq 0 ] || fail "the installed program exited with status $status"
[ ! -e "$bbs/ZORDAX.IN" ] || fail "ZORDAX.IN is still there: the requests were not served"
[ -s "$bbs/ZORDAX.OUT" ] || fail "no reply file ZORDAX.OUT"
[ ! -e "$bbs/ERROR.LOG" ] || { cat "$bbs/ERROR.LOG" >&2; fail "the run wrote ERROR.LOG"; }
grep -q $'^SP N0CALL < ZORDAX\r$' "$bbs/ZORDAX.OUT" || fail "no reply to N0CALL in ZORDAX.OUT"
grep -q $'^Hello, Mary Ann\r$' "$bbs/ZORDAX.OUT" || fail "the callbook gave no name"
grep -q $'N0CALL W \\*\\* OK \\*\\*\r$' "$bbs/TALVO.LOG" || fail "TALVO.LOG has no entry for N0CALL"

rm -rf "$work"
echo "package $(basename "$deb") installs and answers the example requests"
