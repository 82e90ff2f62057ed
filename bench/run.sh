#!/usr/bin/env bash
# Whole-process timings of qvzip and qvunzip against the classic peers, each pair
# timed in turn by hyperfine on the same inputs in the same run; prints the
# tables of ratios (our time / peer time, below 1 is ahead). Inputs: 18 MB of
# the system's headers (the C++ library's first), 20 MB of the executables in /usr/bin, 37 MB of a
# generated access log (bench/make_log.py, fixed seed). About four minutes.
# BENCH_RUNS sets the timed runs per command (default 5), JOBS the build jobs;
# with --codecs the in-process codec benchmarks run afterwards.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
runs=${BENCH_RUNS:-5}
for tool in hyperfine python3 /usr/bin/time zip unzip 7zz compress gzip; do
  command -v $tool >/dev/null || { echo "bench/run.sh needs $tool (scripts/test.sh installs it as root)"; exit 3; }
done
cmake -S . -B build/bench -DCMAKE_BUILD_TYPE=Release -DQV_TESTS=OFF -DQV_BENCH=ON >/dev/null
cmake --build build/bench -j "${JOBS:-$(nproc 2>/dev/null || echo 2)}" >/dev/null
qvzip=$root/build/bench/qvzip
qvunzip=$root/build/bench/qvunzip

# The inputs are kept between runs; the work directory is on the same disk as
# the build, not in a RAM-backed /tmp, so that writing and syncing cost what
# they cost a user.
inputs=$root/build/bench/inputs
mkdir -p "$inputs"
# cut SIZE FILE: the files named on standard input (NUL-separated), joined and cut.
cut_to() {
  xargs -0 cat 2>/dev/null | head -c "$1" >"$2" || true
  [ "$(stat -c %s "$2")" = "$1" ] || { echo "bench/run.sh: not enough bytes for $2"; exit 3; }
}
# The C++ library's headers; where one compiler's are fewer than 18 MB, the
# rest of /usr/include follows them.
[ -s "$inputs/TEXT.TXT" ] ||
  { find /usr/include/c++ -type f -print0 | sort -z
    find /usr/include -path /usr/include/c++ -prune -o -type f -print0 | sort -z; } | cut_to 18000000 "$inputs/TEXT.TXT"
[ -s "$inputs/BINARY.BIN" ] || find /usr/bin -maxdepth 1 -type f -print0 | sort -z | cut_to 20000000 "$inputs/BINARY.BIN"
[ -s "$inputs/LOG.TXT" ] || python3 bench/make_log.py 37000000 "$inputs/LOG.TXT"
work=$(mktemp -d "$root/build/bench/work.XXXXXX")
trap 'rm -rf "$work"' EXIT
cd "$work"
ln "$inputs"/* . 2>/dev/null || cp "$inputs"/* .
mkdir X
results=$work/results
mkdir "$results"

# pair ID RUNS OURS OURS_PREPARE PEER PEER_PREPARE
pair() {
  local id=$1 n=$2
  hyperfine -N --style none --warmup 1 --runs "$n" --export-json "$results/$id.json" \
    --prepare "$4" "$3" --prepare "$6" "$5" >/dev/null 2>"$results/$id.err" ||
    { cat "$results/$id.err"; echo "bench/run.sh: $id failed"; exit 3; }
}
# -N runs without a shell, so commands with redirections need one of their own.
sh_c() { printf "sh -c '%s'" "$1"; }
unzip_ok() { sh_c "unzip -o -qq $1 -d X 2>/dev/null; [ \$? -le 1 ]"; }
clean_x='sh -c "rm -rf X && mkdir X"'

declare -A file=([text]=TEXT.TXT [binary]=BINARY.BIN [log]=LOG.TXT)
for kind in text binary log; do
  f=${file[$kind]}
  echo "== $kind ($f)" >&2
  # Encoders.
  pair "Stored-enc-$kind" "$runs" "$qvzip -et T.ZIP $f" "rm -f T.ZIP" "zip -q -0 Z.ZIP $f" "rm -f Z.ZIP"
  pair "Shrunk-enc-$kind" "$runs" "$qvzip -es S.ZIP $f" "rm -f S.ZIP" "$(sh_c "compress -b 13 -c $f >C13.Z")" "rm -f C13.Z"
  pair "Scrunched-enc-$kind" "$runs" "$qvzip -ec C.ZIP $f" "rm -f C.ZIP" "$(sh_c "compress -b 13 -c $f >C13.Z")" "rm -f C13.Z"
  pair "Mashed-enc-$kind" "$runs" "$qvzip -em M.ZIP $f" "rm -f M.ZIP" "$(sh_c "compress -b 10 -c $f >C10.Z")" "rm -f C10.Z"
  pair "Imploded-enc-$kind" "$runs" "$qvzip -ei I.ZIP $f" "rm -f I.ZIP" "$(sh_c "gzip -6 -c $f >G.GZ")" "rm -f G.GZ"
  pair "Huffed-enc-$kind" "$runs" "$qvzip -eh H.ZIP $f" "rm -f H.ZIP" "$(sh_c "gzip -6 -c $f >G.GZ")" "rm -f G.GZ"
  # Decoders, each checked once before it is timed.
  for a in T S C M I H; do "$qvunzip" -o $a.ZIP X >/dev/null && cmp -s X/$f $f || { echo "qvunzip $a.ZIP $f differs"; exit 3; }; done
  rm -rf X && mkdir X
  shrunk_peer=$(unzip_ok S.ZIP)
  unzip -o -qq S.ZIP -d X 2>/dev/null || true
  cmp -s X/$f $f || shrunk_peer=$(sh_c "7zz x -y -oX S.ZIP >/dev/null 2>&1; [ -s X/$f ]")
  echo "$shrunk_peer" >"$results/Shrunk-peer-$kind"
  compress -b 13 -c $f >C13.Z && compress -b 10 -c $f >C10.Z && gzip -6 -c $f >G.GZ
  pair "Stored-dec-$kind" "$runs" "$qvunzip -o T.ZIP X" "$clean_x" "$(unzip_ok T.ZIP)" "$clean_x"
  pair "Shrunk-dec-$kind" "$runs" "$qvunzip -o S.ZIP X" "$clean_x" "$shrunk_peer" "$clean_x"
  pair "Scrunched-dec-$kind" "$runs" "$qvunzip -o C.ZIP X" "$clean_x" "$(sh_c "compress -d -c C13.Z >X/$f")" "$clean_x"
  pair "Mashed-dec-$kind" "$runs" "$qvunzip -o M.ZIP X" "$clean_x" "$(sh_c "compress -d -c C10.Z >X/$f")" "$clean_x"
  pair "Imploded-dec-$kind" "$runs" "$qvunzip -o I.ZIP X" "$clean_x" "$(unzip_ok I.ZIP)" "$clean_x"
  pair "Huffed-dec-$kind" "$runs" "$qvunzip -o H.ZIP X" "$clean_x" "$(sh_c "gzip -d -c G.GZ >X/$f")" "$clean_x"
  rm -f ./*.ZIP ./*.Z ./*.GZ
done

# Rebuilds: 1,000 small files cut from the headers, 1 to 4 KB each.
echo "== rebuilds, many entries, memory" >&2
mkdir small && (cd small && python3 - ../TEXT.TXT <<'PY'
import sys
data = open(sys.argv[1], "rb").read()
at = 0
for i in range(1000):
    n = 1000 + (i * 7919) % 3000
    open("F%04d.TXT" % i, "wb").write(data[at:at + n])
    at += n
PY
)
cd small
"$qvzip" BASE.ZIP 'F*.TXT' >/dev/null
zip -q ZBASE.ZIP F*.TXT
pair replace 40 "$qvzip ARC.ZIP F0500.TXT" "cp BASE.ZIP ARC.ZIP" "zip -q ZARC.ZIP F0500.TXT" "cp ZBASE.ZIP ZARC.ZIP"
# qvzip expands the wildcard itself; zip is given the shell's expansion.
pair add 10 "$qvzip ARC.ZIP F*.TXT" "rm -f ARC.ZIP" "$(sh_c "zip -q ZARC.ZIP F*.TXT")" "rm -f ZARC.ZIP"
pair add-stored 10 "$qvzip -et ARC.ZIP F*.TXT" "rm -f ARC.ZIP" "$(sh_c "zip -q -0 ZARC.ZIP F*.TXT")" "rm -f ZARC.ZIP"
cd ..

# Long bucket chains, on a generated input (labelled as such in the table):
# random letters a and b, where every position's three bytes recur all over
# the window.
python3 -c 'import random, sys; random.seed(16); sys.stdout.buffer.write(bytes(random.choice(b"ab") for _ in range(8000000)))' >AB.TXT
pair chains-implode "$runs" "$qvzip -ei A.ZIP AB.TXT" "rm -f A.ZIP" "$(sh_c "gzip -6 -c AB.TXT >G.GZ")" "rm -f G.GZ"
pair chains-huff "$runs" "$qvzip -eh A.ZIP AB.TXT" "rm -f A.ZIP" "$(sh_c "gzip -6 -c AB.TXT >G.GZ")" "rm -f G.GZ"
rm -f A.ZIP G.GZ AB.TXT

# Many entries: 32,767 small Stored entries written by python's zipfile.
python3 - <<'PY'
import zipfile
data = open("TEXT.TXT", "rb").read()
with zipfile.ZipFile("MANY.ZIP", "w", zipfile.ZIP_STORED) as z:
    for i in range(32767):
        z.writestr("F%05d.TXT" % i, data[i * 97:i * 97 + 40 + i % 200])
PY
pair many-empty 6 "$qvunzip -o MANY.ZIP X" "$clean_x" "$(unzip_ok MANY.ZIP)" "$clean_x"
pair many-over 6 "$qvunzip -o MANY.ZIP X" "true" "$(unzip_ok MANY.ZIP)" "true"

# Peak memory (largest resident set) on a small file and on the largest.
head -c 1000000 LOG.TXT >SMALL.TXT
memory() {  # LABEL COMMAND...
  /usr/bin/time -f %M -o rss "${@:2}" >/dev/null 2>&1
  echo "$1 $(tail -1 rss)" >>"$results/memory"
}
for m in es ei ec eh em; do
  for f in SMALL.TXT LOG.TXT; do
    rm -f A.ZIP && memory "qvzip-$m-$f" "$qvzip" -$m A.ZIP $f
    rm -rf X && mkdir X && memory "qvunzip-$m-$f" "$qvunzip" -o A.ZIP X
  done
done
rm -f A.ZIP

python3 "$root/bench/table.py" "$results" "$(nproc) processors, load average $(cut -d' ' -f1-3 /proc/loadavg)"
if [ "${1:-}" = --codecs ]; then
  echo "In-process figures on the same text and binary inputs:"
  export QV_BENCH_TEXT=$inputs/TEXT.TXT QV_BENCH_BINARY=$inputs/BINARY.BIN
  for b in "$root"/build/bench/bench/bench_*; do
    [ -x "$b" ] || continue
    echo "== $(basename "$b")"
    "$b"
  done
fi
