#!/usr/bin/env bash
# What a user gets from the build: the installed tree, the Debian package and
# the man pages.
#
#   install_test.sh tree BUILD SOURCE LIBDIR SANITIZE   cmake --install, then the C example built on it
#   install_test.sh deb BUILD                           cpack -G DEB, unpacked and run
#   install_test.sh man-lint SOURCE                     mandoc -T lint on every page
#   install_test.sh man-switches BUILD SOURCE           every switch of the usage text in the page
#
# A test whose tool is missing says so and exits 77, which CTest counts as skipped.
set -euo pipefail

skip() {
  echo "skipped: $*"
  exit 77
}
fail() {
  echo "FAIL: $*" >&2
  exit 1
}
need() {
  for tool in "$@"; do command -v "$tool" >/dev/null || skip "$tool is not installed"; done
}

tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

# A small job through both programs in BIN: two files archived, extracted
# elsewhere, compared.
small_job() {
  local bin=$1 job=$tmp/job
  mkdir -p "$job/in" "$job/out"
  printf 'a small file\n' >"$job/in/A.TXT"
  head -c 20000 "$bin/qvzip" >"$job/in/B.BIN"
  (cd "$job/in" && "$bin/qvzip" -ec ../T.ZIP '*.*' >/dev/null) || fail "qvzip in $bin"
  (cd "$job" && "$bin/qvunzip" T.ZIP out >/dev/null) || fail "qvunzip in $bin"
  cmp -s "$job/in/A.TXT" "$job/out/A.TXT" && cmp -s "$job/in/B.BIN" "$job/out/B.BIN" ||
    fail "the files extracted by $bin differ"
  rm -rf "$job"
}

expect_files() {
  local root=$1
  shift
  for f in "$@"; do [ -e "$root/$f" ] || fail "$f is not in $root"; done
}

tree() {
  local build=$1 source=$2 libdir=$3 sanitize=$4
  need cc pkg-config
  local prefix=$tmp/prefix
  cmake --install "$build" --prefix "$prefix" >/dev/null
  expect_files "$prefix" bin/qvzip bin/qvunzip share/man/man1/qvzip.1 share/man/man1/qvunzip.1 \
    share/man/man3/qvcodec.3 include/qvcodec.h "$libdir/libqvcodec.so" "$libdir/libqvcodec.so.1" \
    "$libdir/libqvcodec.a" "$libdir/pkgconfig/qvcodec.pc" "$libdir/cmake/qvcodec/qvcodecConfig.cmake" \
    "$libdir/cmake/qvcodec/qvcodecConfigVersion.cmake" share/doc/qvzip/README.md
  small_job "$prefix/bin"

  # DESTDIR stages the same tree under it.
  DESTDIR=$tmp/stage cmake --install "$build" --prefix /opt/qv >/dev/null
  expect_files "$tmp/stage/opt/qv" bin/qvzip include/qvcodec.h "$libdir/pkgconfig/qvcodec.pc"

  # The example, built from the installed tree alone.
  local flags=(-std=c99 -pedantic-errors -Wall -Wextra -Werror)
  [ "$sanitize" = ON ] && flags+=(-fsanitize=address,undefined)
  export PKG_CONFIG_PATH=$prefix/$libdir/pkgconfig
  [ "$(pkg-config --modversion qvcodec)" = "$(sed -n 's/^#define QVCODEC_VERSION "\(.*\)"/\1/p' "$prefix/include/qvcodec.h")" ] ||
    fail "pkg-config and the header disagree on the version"
  # shellcheck disable=SC2046
  cc "${flags[@]}" "$source/examples/qvcat.c" $(pkg-config --cflags --libs qvcodec) -o "$tmp/qvcat"
  export LD_LIBRARY_PATH=$prefix/$libdir
  head -c 150000 "$prefix/bin/qvzip" >"$tmp/sample"
  cat "$source/README.md" >>"$tmp/sample"
  local size
  size=$(stat -c %s "$tmp/sample")
  for method in 0 1 6 10 11 12; do
    "$tmp/qvcat" -e "$method" <"$tmp/sample" >"$tmp/packed" || fail "qvcat -e $method"
    "$tmp/qvcat" "$method" <"$tmp/packed" | cmp -s - "$tmp/sample" || fail "method $method does not round-trip"
    "$tmp/qvcat" -s "$size" "$method" <"$tmp/packed" | cmp -s - "$tmp/sample" ||
      fail "method $method does not round-trip with its size"
    echo "method $method: $size bytes, $(stat -c %s "$tmp/packed") packed, round trip ok"
  done
  if "$tmp/qvcat" -s $((size + 1)) 1 <"$tmp/packed" >/dev/null 2>"$tmp/err"; then
    fail "a stream short of its size decoded without an error"
  fi
  grep -q '^qvcat: ' "$tmp/err" || fail "no error text for a short stream"

  # The README's example, as a reader would copy it.
  sed -n '/^```c$/,/^```$/p' "$source/README.md" | sed '1d;$d' >"$tmp/readme.c"
  # shellcheck disable=SC2046
  cc "${flags[@]}" "$tmp/readme.c" $(pkg-config --cflags --libs qvcodec) -o "$tmp/readme" &&
    "$tmp/readme" >/dev/null || fail "the README's example"

  # find_package and both imported targets.
  mkdir "$tmp/user"
  cat >"$tmp/user/CMakeLists.txt" <<EOF
cmake_minimum_required(VERSION 3.25)
project(user C)
find_package(qvcodec 1 REQUIRED)
add_executable(shared "$source/examples/qvcat.c")
target_link_libraries(shared PRIVATE qvcodec::qvcodec)
add_executable(static "$source/examples/qvcat.c")
target_link_libraries(static PRIVATE qvcodec::qvcodec_static)
EOF
  local cflags=""
  [ "$sanitize" = ON ] && cflags="-fsanitize=address,undefined"
  cmake -S "$tmp/user" -B "$tmp/user/build" -DCMAKE_PREFIX_PATH="$prefix" -DCMAKE_C_FLAGS="$cflags" \
    -DCMAKE_EXE_LINKER_FLAGS="$cflags" >/dev/null || fail "find_package(qvcodec)"
  cmake --build "$tmp/user/build" >/dev/null || fail "building against qvcodec::qvcodec"
  for kind in shared static; do
    "$tmp/user/build/$kind" -e 10 <"$tmp/sample" | "$tmp/user/build/$kind" 10 | cmp -s - "$tmp/sample" ||
      fail "the $kind library does not round-trip"
  done
  echo "installed tree complete; qvcat built with pkg-config and with find_package"
}

deb() {
  local build=$1
  need cpack dpkg-deb dpkg-shlibdeps file
  cpack --config "$build/CPackConfig.cmake" -G DEB -B "$tmp/pkg" >"$tmp/cpack.log" 2>&1 ||
    { cat "$tmp/cpack.log"; fail "cpack -G DEB"; }
  local debs=("$tmp"/pkg/*.deb)
  [ ${#debs[@]} = 1 ] && [ -f "${debs[0]}" ] || fail "cpack made no single .deb"
  local package=${debs[0]}
  field() { dpkg-deb -f "$package" "$1"; }
  [ "$(field Package)" = qvzip ] || fail "Package: $(field Package)"
  [ "$(field Version)" = 1.0.0 ] || fail "Version: $(field Version)"
  [ "$(field Architecture)" = "$(dpkg --print-architecture)" ] || fail "Architecture: $(field Architecture)"
  [ -n "$(field Maintainer)" ] && [ -n "$(field Description)" ] || fail "no Maintainer or Description"
  local depends
  depends=$(field Depends)
  for lib in libc6 libstdc++6; do
    [[ $depends == *"$lib "* || $depends == *"$lib," || $depends == "$lib" ]] || fail "Depends lacks $lib: $depends"
  done
  dpkg-deb --ctrl-tarfile "$package" | tar -xO ./shlibs 2>/dev/null | grep -q '^libqvcodec 1 qvzip' ||
    fail "no shlibs entry for libqvcodec"
  dpkg-deb -x "$package" "$tmp/root"
  expect_files "$tmp/root/usr" bin/qvzip bin/qvunzip share/man/man1/qvzip.1 share/man/man1/qvunzip.1 \
    share/man/man3/qvcodec.3 include/qvcodec.h lib/libqvcodec.so.1 lib/pkgconfig/qvcodec.pc
  small_job "$tmp/root/usr/bin"
  echo "$(basename "$package"): Depends: $depends; unpacked programs ran"
}

man_lint() {
  local source=$1
  need mandoc
  local pages=("$source"/man/*.[0-9])
  local report
  report=$(mandoc -T lint -W warning "${pages[@]}" 2>&1) || true
  [ -z "$report" ] || fail "mandoc -T lint:"$'\n'"$report"
  echo "${#pages[@]} pages lint clean"
}

# The switches a usage text lists, one per line: the words in its column of
# switches.
usage_switches() {
  { "$1" </dev/null || true; } | sed -n '/^Valid Switches:/,$p' | sed 's/^Valid Switches://' | awk '$1 ~ /^-/ {print $1}'
}

# The switches a page's OPTIONS section gives an entry of its own.
page_switches() {
  sed -n '/^\.SH OPTIONS/,/^\.SH /p' "$1" | awk 'prev == ".TP" && $1 == ".B" {print $2} {prev = $0}' | sed 's/\\-/-/'
}

man_switches() {
  local build=$1 source=$2
  for program in qvzip qvunzip; do
    local listed documented
    listed=$(usage_switches "$build/$program" | sort)
    documented=$(page_switches "$source/man/$program.1" | sort)
    [ -n "$listed" ] || fail "no switches found in the usage text of $program"
    [ "$listed" = "$documented" ] ||
      fail "$program: usage text lists $(echo $listed), the page's OPTIONS $(echo $documented)"
    echo "$program: $(echo $listed)"
  done
}

mode=$1
shift
case $mode in
  tree) tree "$@" ;;
  deb) deb "$@" ;;
  man-lint) man_lint "$@" ;;
  man-switches) man_switches "$@" ;;
  *) fail "unknown mode $mode" ;;
esac
