#!/usr/bin/env bash
# Builds everything and runs every test: the normal build, then the sanitizer build.
# As root it first installs what the build needs (libdeflate, pkg-config), the
# peer programs that the interoperability tests use, the tools of the install,
# package and man page tests, and hyperfine for bench/run.sh.
set -euo pipefail
cd "$(dirname "$0")/.."

needs=(libdeflate-dev pkg-config)
peers=(zip unzip 7zip arj jlha-utils ncompress gzip lhasa)
tools=(mandoc dpkg-dev file hyperfine)
if [ "$(id -u)" = 0 ] && command -v apt-get >/dev/null; then
  missing=()
  for p in "${needs[@]}" "${peers[@]}" "${tools[@]}"; do dpkg -s "$p" >/dev/null 2>&1 || missing+=("$p"); done
  if [ ${#missing[@]} -gt 0 ]; then
    echo "installing: ${missing[*]}"
    DEBIAN_FRONTEND=noninteractive apt-get install -y -q "${missing[@]}" >/dev/null 2>&1 ||
      { apt-get update -q >/dev/null 2>&1 &&
        DEBIAN_FRONTEND=noninteractive apt-get install -y -q "${missing[@]}" >/dev/null 2>&1; } ||
      echo "could not install every package; tests that need a missing one say they were skipped"
  fi
fi

jobs=$(nproc 2>/dev/null || echo 2)
for variant in release sanitize; do
  dir=build/test-$variant
  flags=(-DCMAKE_BUILD_TYPE=Release)
  [ $variant = sanitize ] && flags=(-DCMAKE_BUILD_TYPE=RelWithDebInfo -DQV_SANITIZE=ON)
  cmake -S . -B "$dir" "${flags[@]}" >/dev/null
  cmake --build "$dir" -j "$jobs"
  (cd "$dir" && ctest --output-on-failure -j "$jobs")
done
if [ -x scripts/fuzz.sh ]; then
  scripts/fuzz.sh
fi
