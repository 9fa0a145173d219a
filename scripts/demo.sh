#!/usr/bin/env bash
# Talvorin, automatic request server for packet-radio BBSs. Licensed under the MIT licence.
# Builds Talvorin, runs it on a copy of the example BBS directory (examples/bbs) as a BBS
# would, and shows what it wrote: the reply files that the BBS imports and the activity log.
# Every line of them ends in CR LF; the listing shows a line without one as "(no CR LF)".
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
bash scripts/install_packages.sh cmake g++ make zlib1g-dev libcdb-dev
# A build directory of its own (the demo preset), so that the demo needs no test libraries.
cmake --preset demo >/dev/null
cmake --build --preset demo -j "$(nproc)" >/dev/null
talvorin=$root/build-demo/talvorin

demo=$(mktemp -d /tmp/talvorin-demo.XXXXXX)
cp -a examples/bbs/. "$demo/"
cd "$demo"
echo "== Example BBS directory copied to $demo"
echo "== Running: TALVORIN_CALLBOOK=callbook.txt talvorin          (serves ZORDAX.IN)"
TALVORIN_CALLBOOK=callbook.txt "$talvorin"
echo "== Running: talvorin /:QTH                                   (QTH has no database)"
"$talvorin" /:QTH

show() {
  echo
  echo "== $1 ($(wc -c <"$1") bytes)"
  awk '{ if (sub(/\r$/, "")) print "  " $0; else print "  " $0 "   (no CR LF)" }' "$1"
}
for file in ZORDAX.OUT QTH.OUT 800.OUT TALVO.LOG; do
  [ -f "$file" ] && show "$file"
done
echo
echo "== Left in $demo:"
ls "$demo"
