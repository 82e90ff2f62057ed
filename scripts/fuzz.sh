#!/usr/bin/env bash
# Builds the fuzz targets (fuzz/) with clang's libFuzzer, AddressSanitizer and
# UndefinedBehaviorSanitizer, and runs each for a bounded time from its seed
# corpus. Fails on any crash, leak, hang or sanitizer report; the input that
# did it is left in build/fuzz/artifacts/.
#
#   scripts/fuzz.sh [target ...]    e.g. scripts/fuzz.sh unhuff zipdir
#   QV_FUZZ_SECONDS   time per target (default 60)
#   QV_FUZZ_JOBS      targets run at once (default: the number of processors)
#
# New inputs a run finds go to build/fuzz/work/<target>, never into the seed
# corpus; copy the interesting ones to fuzz/corpus/<target> by hand.
set -euo pipefail
cd "$(dirname "$0")/.."

seconds=${QV_FUZZ_SECONDS:-60}
jobs=${QV_FUZZ_JOBS:-$(nproc 2>/dev/null || echo 2)}
hang=10  # seconds one input may take
out=build/fuzz

cxx=$(command -v clang++-14 || command -v clang++ || true)
if [ -z "$cxx" ]; then
  echo "fuzz: skipped, clang++ is not installed"
  exit 0
fi
probe=$(mktemp -d)
trap 'rm -rf "$probe"' EXIT
printf 'extern "C" int LLVMFuzzerTestOneInput(const unsigned char*, unsigned long) { return 0; }\n' >"$probe/p.cpp"
if ! "$cxx" -fsanitize=fuzzer,address,undefined "$probe/p.cpp" -o "$probe/p" >/dev/null 2>&1; then
  echo "fuzz: skipped, $cxx has no libFuzzer runtime"
  exit 0
fi

# A build directory from before the targets joined the root project is set
# up again; the work and artifacts in it stay.
if [ -f "$out/CMakeCache.txt" ] && ! grep -qx "CMAKE_HOME_DIRECTORY:INTERNAL=$PWD" "$out/CMakeCache.txt"; then
  rm -rf "$out/CMakeCache.txt" "$out/CMakeFiles"
fi
cmake -S . -B "$out" -DCMAKE_CXX_COMPILER="$cxx" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQV_FUZZ=ON -DQV_TESTS=OFF >/dev/null
cmake --build "$out" -j "$jobs"

# Longest input per target: encoders get room for full dictionaries, the
# text routines no more than a command line holds.
max_len() {
  case $1 in
    shrink|implode|scrunch|huff|mash) echo 40000 ;;
    unshrink|explode|unscrunch|unhuff|unmash) echo 16384 ;;
    tokenize|names) echo 512 ;;
    *) echo 8192 ;;
  esac
}

if [ $# -gt 0 ]; then
  targets=("$@")
else
  targets=()
  for source in fuzz/fuzz_*.cpp; do
    name=${source#fuzz/fuzz_}
    targets+=("${name%.cpp}")
  done
fi

run_one() {
  local name=$1 work=$out/work/$1
  mkdir -p "$work" "$out/artifacts"
  "$out/fuzz/fuzz_$name" "$work" "fuzz/corpus/$name" -max_total_time="$seconds" -timeout="$hang" \
    -rss_limit_mb=2048 -max_len="$(max_len "$name")" -print_final_stats=1 \
    -artifact_prefix="$out/artifacts/$name-" >"$out/$name.log" 2>&1
  echo $? >"$out/$name.rc"
}

mkdir -p "$out/work"
for name in "${targets[@]}"; do
  [ -d "fuzz/corpus/$name" ] || { echo "fuzz: no target $name"; exit 1; }
  rm -f "$out/$name.rc"
  (set +e; run_one "$name") &
  while [ "$(jobs -rp | wc -l)" -ge "$jobs" ]; do wait -n || true; done
done
wait
failed=()
for name in "${targets[@]}"; do
  [ "$(cat "$out/$name.rc" 2>/dev/null)" = 0 ] || failed+=("$name")
done

printf '%-10s %12s %8s %8s\n' target executions seeds corpus
for name in "${targets[@]}"; do
  runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$out/$name.log" | tail -1)
  seeds=$(find "fuzz/corpus/$name" -type f | wc -l)
  corpus=$(find "$out/work/$name" "fuzz/corpus/$name" -type f | wc -l)
  printf '%-10s %12s %8s %8s\n' "$name" "${runs:-?}" "$seeds" "$corpus"
done

if [ ${#failed[@]} -gt 0 ]; then
  for name in "${failed[@]}"; do
    echo "fuzz: $name FAILED; the end of $out/$name.log:"
    grep -E 'ERROR|SUMMARY|fuzz check failed|Test unit written' "$out/$name.log" | head -20 || true
  done
  exit 1
fi
echo "fuzz: every target ran ${seconds}s without a finding"
