#!/usr/bin/env bash
# Talvorin, automatic request server for packet-radio BBSs. Licensed under the MIT licence.
# The benchmark: writes the seeded inputs (once, into a scratch directory) and runs the built
# server on every case, printing one table row per case. Usage:
#   bench/run.sh [--server PATH] [--data DIR] [--runs N] [--check] [CASE...]
# --server defaults to the talvorin of the build directory in $TALVORIN_BUILD (default
# build-bench, made by: cmake --preset bench && cmake --build --preset bench); --data to
# /tmp/bench-data. --check prints digests of what the server wrote,
# at a fixed clock, instead of timings.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"

server="${TALVORIN_BUILD:-$here/../build-bench}/talvorin"
data=/tmp/bench-data
args=()
while [ $# -gt 0 ]; do
  case "$1" in
    --server) server="$2"; shift 2 ;;
    --data) data="$2"; shift 2 ;;
    *) args+=("$1"); shift ;;
  esac
done

[ -x "$server" ] || { echo "no server at $server: build it first" >&2; exit 1; }
if ! grep -qs '"generator": 2,' "$data/callbook-2m.json"; then
  echo "writing the inputs to $data ..." >&2
  python3 "$here/generate.py" --out "$data"
fi
exec python3 "$here/measure.py" --server "$(realpath "$server")" --data "$data" "${args[@]}"
