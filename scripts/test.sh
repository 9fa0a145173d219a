#!/usr/bin/env bash
# Talvorin, automatic request server for packet-radio BBSs. Licensed under the MIT licence.
# Installs what the build and the tests need (Debian packages), builds Talvorin twice (plain,
# and with AddressSanitizer and UndefinedBehaviorSanitizer) and runs every test on both.
set -euo pipefail
cd "$(dirname "$0")/.."

packages=(cmake g++ ninja-build libgtest-dev libbenchmark-dev faketime tmux util-linux bsdextrautils man-db groff-base dpkg-dev clang libclang-rt-14-dev)
bash scripts/install_packages.sh "${packages[@]}"

jobs=$(nproc)
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build -j "$jobs"
ctest --test-dir build --output-on-failure -j "$jobs"

cmake -S . -B build-sanitize -G Ninja -DCMAKE_BUILD_TYPE=Debug -DTALVORIN_SANITIZE=ON >/dev/null
cmake --build build-sanitize -j "$jobs"
ctest --test-dir build-sanitize --output-on-failure -j "$jobs"

# Reliability: every file operation of a representative run made to fail in turn (a build with
# fault injection and the sanitizers), overlapping runs, and a short run of every fuzz target
# (scripts/fuzz.sh SECONDS runs them longer).
cmake -S . -B build-faults -G Ninja -DCMAKE_BUILD_TYPE=Debug -DTALVORIN_SANITIZE=ON \
  -DTALVORIN_FAULT_INJECTION=ON >/dev/null
cmake --build build-faults -j "$jobs" --target talvorin
ctest --test-dir build-faults --output-on-failure -R '^reliability\.' -V | grep -E \
  '^[0-9]+: (fault injection|overlapping runs|SKIP|run |full file)|tests passed|Failed'
bash scripts/fuzz.sh 12 build-fuzz
