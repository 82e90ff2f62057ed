#!/usr/bin/env bash
# Builds the programs and runs the main job on the sample files the repository ships.
set -euo pipefail
cd "$(dirname "$0")/.."
cmake -S . -B build/demo -DCMAKE_BUILD_TYPE=Release -DQV_TESTS=OFF >/dev/null
cmake --build build/demo -j "$(nproc 2>/dev/null || echo 2)" >/dev/null
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cp samples/* "$work"/
cd "$work"
"$OLDPWD/build/demo/qvzip" DEMO.ZIP '*.*'
"$OLDPWD/build/demo/qvzip" -v DEMO.ZIP
