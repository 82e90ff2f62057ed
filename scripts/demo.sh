#!/usr/bin/env bash
# Builds the programs and runs the main job on the sample files the repository ships.
set -euo pipefail
cd "$(dirname "$0")/.."
if [ "$(id -u)" = 0 ] && command -v apt-get >/dev/null; then
  needed=()
  for p in libdeflate-dev pkg-config; do dpkg -s "$p" >/dev/null 2>&1 || needed+=("$p"); done
  if [ ${#needed[@]} -gt 0 ]; then
    echo "installing build needs: ${needed[*]}"
    DEBIAN_FRONTEND=noninteractive apt-get install -y -q "${needed[@]}" >/dev/null 2>&1 ||
      { apt-get update -q >/dev/null 2>&1 &&
        DEBIAN_FRONTEND=noninteractive apt-get install -y -q "${needed[@]}" >/dev/null 2>&1; }
  fi
fi
cmake -S . -B build/demo -DCMAKE_BUILD_TYPE=Release -DQV_TESTS=OFF >/dev/null
cmake --build build/demo -j "$(nproc 2>/dev/null || echo 2)" >/dev/null
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cp samples/* "$work"/
cd "$work"
"$OLDPWD/build/demo/qvzip" DEMO.ZIP '*.*'
"$OLDPWD/build/demo/qvzip" -v DEMO.ZIP
