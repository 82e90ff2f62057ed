#!/usr/bin/env bash
# Runs both programs on a fixed set of jobs that reaches every method, switch and
# message kind, and writes what they printed, their exit codes and the bytes of
# every file they left into one transcript. Two builds that give the same
# transcript behave the same on these jobs:
#   scripts/golden.sh build/a > a.txt; scripts/golden.sh build/b > b.txt; cmp a.txt b.txt
set -uo pipefail
bin=$(cd "${1:?usage: golden.sh BUILD_DIR}" && pwd)
root=$(cd "$(dirname "$0")/.." && pwd)
export TZ=UTC LC_ALL=C
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"

stamp() { find "$@" -exec touch -h -d '2024-03-05 06:07:08' {} + ; }

# Inputs: the samples, a larger text, a binary with a fixed seed, and a subdirectory.
mkdir src src/SUB arc
cp "$root"/samples/* src/
for i in $(seq 1 40); do cat "$root"/samples/LETTER.TXT "$root"/samples/STOCK.DAT; done > src/BIG.TXT
awk 'BEGIN { srand(7); for (i = 0; i < 60000; i++) printf "%c", int(rand() * 256) }' > src/RAND.BIN
head -c 30000 /dev/zero > src/ZERO.DAT
cp "$root"/samples/SHORT.TXT src/SUB/INNER.TXT
cp "$root"/fuzz/corpus/arjdir/two.arj src/TWO.ARJ
cp "$root"/fuzz/corpus/lhadir/l0.lzh src/L0.LZH
cp "$root"/fuzz/corpus/lhadir/l2.lzh src/L2.LZH
cp "$root"/fuzz/corpus/extract/hostile.zip src/HOSTILE.ZIP
stamp src

n=0
run() { # run DIR STDIN PROGRAM ARGS...
  local dir=$1 input=$2; shift 2
  n=$((n + 1))
  echo "=== $n: (in $dir) $*"
  (cd "$dir" && printf '%b' "$input" | "$bin/$@" >"$work/.stdout" 2>"$work/.stderr"; echo "exit $?" >"$work/.rc")
  echo "--- stdout"; cat -v "$work/.stdout"
  echo "--- stderr"; cat -v "$work/.stderr"
  cat "$work/.rc"
}
tree() { # the bytes of every file under each directory
  for d in "$@"; do
    echo "--- files of $d"
    (cd "$d" && find . -type f | LC_ALL=C sort | while read -r f; do
      printf '%s %s\n' "$(sha256sum < "$f" | cut -c1-16)" "$f"; done)
  done
}

run src '' qvzip
run src '' qvunzip
for m in es ei ec eh em et; do
  run src '' qvzip -$m "../arc/M$m.ZIP" '*.*'
  run arc '' qvzip -v "M$m.ZIP"
  mkdir "x$m"
  run "x$m" '' qvunzip "../arc/M$m.ZIP"
done
run src '' qvzip ALL.ZIP '*.TXT' '*.DAT' RAND.BIN
run src '' qvzip -p ALL.ZIP 'SUB\*.*'
run src '' qvzip ALL.ZIP TINY.TXT
run src '' qvzip -d ALL.ZIP 'SHORT.TXT'
run src '' qvzip -d ALL.ZIP 'NONE.TXT'
run src 'A comment line\r' qvzip -z ALL.ZIP
run src '' qvzip -vz ALL.ZIP
run src '' qvunzip -v ALL.ZIP
run src '' qvzip -v TWO.ARJ
run src '' qvunzip -v L0.LZH
run src '' qvunzip -v L2.LZH
run src '' qvunzip TWO.ARJ
run src '' qvzip NEW.ZIP NOSUCH.TXT
run src '' qvunzip NOSUCH.ZIP
mkdir out
run . '' qvunzip src/ALL.ZIP out
run . 'nyY' qvunzip src/ALL.ZIP out
run . '' qvunzip -o src/ALL.ZIP out '*.TXT'
run . '' qvunzip -d src/ALL.ZIP out
run . '' qvunzip -do src/ALL.ZIP out 'SUB\*.*'
run . '' qvunzip src/HOSTILE.ZIP out
head -c 3000 src/ALL.ZIP > src/CUT.ZIP
run src '' qvunzip -v CUT.ZIP
run src '' qvzip CUT.ZIP TINY.TXT
cp arc/MES.ZIP src/BAD.ZIP
printf 'XX' | dd of=src/BAD.ZIP bs=1 seek=100 conv=notrunc 2>/dev/null
mkdir bad
run bad '' qvunzip ../src/BAD.ZIP
tree src arc out bad xes xei xec xeh xem xet
