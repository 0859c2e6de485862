#!/bin/sh
# Checks of what ships besides the binary's behaviour.
# Usage: packaging_test.sh man-page|install|package SOURCE_DIR BUILD_DIR
set -eu
check="$1"
source_dir="$2"
build_dir="$3"
scratch="$(mktemp -d)"
trap 'rm -rf "$scratch"' EXIT

fail() {
  echo "FAIL: $*"
  exit 1
}

case "$check" in
  man-page)
    warnings="$(groff -man -ww -z "$source_dir/docs/lumasplit.1" 2>&1)"
    [ -z "$warnings" ] || fail "groff warns: $warnings"
    ;;
  install)
    DESTDIR="$scratch" cmake --install "$build_dir" --prefix /usr >/dev/null
    [ -x "$scratch/usr/bin/lumasplit" ] || fail "no usr/bin/lumasplit"
    gzip -t "$scratch/usr/share/man/man1/lumasplit.1.gz" || fail "no man page"
    ;;
  package)
    (cd "$scratch" && cpack --config "$build_dir/CPackConfig.cmake" -B "$scratch" >/dev/null)
    deb="$(ls "$scratch"/lumasplit_*.deb)"
    [ "$(dpkg-deb -f "$deb" Package)" = lumasplit ] || fail "package name"
    depends="$(dpkg-deb -f "$deb" Depends)"
    echo "Depends: $depends"
    echo "$depends" | grep -q "libfreeimage3" || fail "Depends lacks libfreeimage3"
    echo "$depends" | grep -q "libtiff6" || fail "Depends lacks libtiff6"
    files="$(dpkg-deb -c "$deb" | awk '{print $6}' | grep -v '/$')"
    expected="./usr/bin/lumasplit
./usr/share/man/man1/lumasplit.1.gz"
    [ "$files" = "$expected" ] || fail "file list: $files"
    ;;
  *)
    fail "unknown check $check"
    ;;
esac
echo "ok: $check"
