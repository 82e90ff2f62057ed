#!/usr/bin/env bash
# Builds the benchmarks and runs every one of them in one run.
set -euo pipefail
cd "$(dirname "$0")/.."
cmake -S . -B build/bench -DCMAKE_BUILD_TYPE=Release -DQV_TESTS=OFF -DQV_BENCH=ON >/dev/null
cmake --build build/bench -j "$(nproc 2>/dev/null || echo 2)" >/dev/null
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
for b in build/bench/bench/bench_*; do
  [ -x "$b" ] || continue
  echo "== $(basename "$b")"
  (cd "$scratch" && "$OLDPWD/$b")
done
