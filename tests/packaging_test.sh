#!/bin/sh
# Checks of what ships besides the binary's behaviour.
# Usage: packaging_test.sh
#          man-page|changelog|install|package|lintian|hardening|maintainer|reproducible
#          SOURCE_DIR BUILD_DIR VERSION
set -eu
check="$1"
source_dir="$2"
build_dir="$3"
version="$4"
scratch="$(mktemp -d)"
trap 'rm -rf "$scratch"' EXIT

fail() {
  echo "FAIL: $*"
  exit 1
}

# Builds the package as `make package` does, from the build's CPack
# configuration, and prints its path.
build_package() {
  (cd "$scratch" && cpack --config "$build_dir/CPackConfig.cmake" -B "$scratch" \
    >"$scratch/cpack.log" 2>&1) || fail "cpack: $(cat "$scratch/cpack.log")"
  ls "$scratch"/lumasplit_*.deb
}

case "$check" in
  man-page)
    page="$build_dir/lumasplit.1"
    warnings="$(groff -man -ww -z "$page" 2>&1)"
    [ -z "$warnings" ] || fail "groff warns: $warnings"
    head -n 1 "$page" | grep -qF "\"lumasplit $version\"" || fail "footer lacks lumasplit $version"
    ! grep -n '@[A-Z_]*@' "$page" || fail "unsubstituted @VARIABLE@ left"
    ;;
  changelog)
    # The newest entry comes first and is this version's.
    first="$(grep -m 1 '^## ' "$source_dir/NEWS.md")"
    echo "$first" | grep -Eq "^## $version \([0-9]{4}-[0-9]{2}-[0-9]{2}\)$" ||
      fail "NEWS.md's first entry is \"$first\", not \"## $version (YYYY-MM-DD)\""
    ;;
  install)
    # As `make install` and `make uninstall` do it, into a DESTDIR of its
    # own, with their record kept apart from the build folder's.
    stage="$scratch/stage"
    mkdir "$stage" "$scratch/record"
    DESTDIR="$stage" sh "$source_dir/scripts/install-files" install "$build_dir" /usr \
      "$scratch/record" >/dev/null
    [ -x "$stage/usr/bin/lumasplit" ] || fail "no usr/bin/lumasplit"
    gzip -t "$stage/usr/share/man/man1/lumasplit.1.gz" || fail "no man page"
    gzip -t "$stage/usr/share/doc/lumasplit/changelog.gz" || fail "no changelog"
    grep -qF "$(sed -n 5p "$source_dir/LICENSE")" "$stage/usr/share/doc/lumasplit/copyright" ||
      fail "copyright file lacks the licence text"
    sh "$source_dir/scripts/install-files" uninstall "$scratch/record"
    left="$(find "$stage" -mindepth 1)"
    [ -z "$left" ] || fail "uninstall left: $left"
    [ -z "$(ls "$scratch/record")" ] || fail "uninstall left its record"
    [ -d "$stage" ] || fail "uninstall removed a DESTDIR that was there before"
    # A DESTDIR the install had to make goes with the rest, the folders
    # above it that it made too.
    DESTDIR="$scratch/made/stage" sh "$source_dir/scripts/install-files" install "$build_dir" \
      /usr "$scratch/record" >/dev/null
    sh "$source_dir/scripts/install-files" uninstall "$scratch/record"
    [ ! -e "$scratch/made" ] || fail "uninstall left the DESTDIR it made: $(find "$scratch/made")"
    ;;
  package)
    deb="$(build_package)"
    [ "$(dpkg-deb -f "$deb" Package)" = lumasplit ] || fail "package name"
    [ "$(dpkg-deb -f "$deb" Version)" = "$version" ] || fail "package version"
    depends="$(dpkg-deb -f "$deb" Depends)"
    echo "Depends: $depends"
    echo "$depends" | grep -q "libfreeimage3" || fail "Depends lacks libfreeimage3"
    echo "$depends" | grep -q "libtiff6" || fail "Depends lacks libtiff6"
    files="$(dpkg-deb -c "$deb" | awk '{print $6}' | grep -v '/$')"
    expected="./usr/bin/lumasplit
./usr/share/doc/lumasplit/changelog.gz
./usr/share/doc/lumasplit/copyright
./usr/share/man/man1/lumasplit.1.gz"
    [ "$files" = "$expected" ] || fail "file list: $files"
    dpkg-deb -x "$deb" "$scratch/root"
    zcat "$scratch/root/usr/share/doc/lumasplit/changelog.gz" | head -n 1 |
      grep -qF "lumasplit ($version)" || fail "the changelog's first entry is not $version's"
    ;;
  lintian)
    deb="$(build_package)"
    lintian --fail-on none --display-info "$deb" >"$scratch/tags" 2>"$scratch/stderr" ||
      fail "lintian did not run: $(cat "$scratch/stderr")"
    cat "$scratch/tags"
    # The default maintainer is a placeholder address, which lintian rightly
    # calls bogus; whoever packages for others sets a real one.
    placeholder='^E: lumasplit: bogus-mail-host(-in-debian-changelog)? .*maintainer-not-set@invalid'
    rejected="$(grep -E '^[EW]: ' "$scratch/tags" | grep -vE "$placeholder" || true)"
    [ -z "$rejected" ] || fail "lintian errors or warnings besides the placeholder maintainer's"
    ! grep -E '^[EWI]: lumasplit: hardening-' "$scratch/tags" || fail "lintian hardening tags"
    ;;
  maintainer)
    # `make package MAINTAINER=...` in a build folder of its own gives the
    # name whole, byte for byte, in the Maintainer field and in every
    # changelog trailer, with a comma and quotes (which lintian then takes
    # as one valid contact), quotes and an apostrophe, and a semicolon
    # (where CMake splits lists). One folder for all of them, so each later
    # name must also replace the one before; then one without MAINTAINER,
    # which gives the placeholder again, not the last name.
    placeholder='unnamed packager <maintainer-not-set@invalid>'
    for maintainer in '"Doe, Jane" <jane@example.org>' \
      'Jane "JD" O'"'"'Doe <jane@example.org>' 'Jane; Doe <jane@example.org>' "$placeholder"; do
      given="MAINTAINER=$maintainer"
      [ "$maintainer" != "$placeholder" ] || given=
      env -u MAKEFLAGS -u MAKELEVEL -u MAINTAINER make -C "$source_dir" package \
        BUILD_DIR="$scratch/build" JOBS=2 ${given:+"$given"} >"$scratch/make.log" 2>&1 ||
        fail "make package $given: $(cat "$scratch/make.log")"
      deb="$(ls "$scratch"/build/lumasplit_*.deb)"
      field="$(dpkg-deb -f "$deb" Maintainer)"
      [ "$field" = "$maintainer" ] || fail "Maintainer field is [$field], not [$maintainer]"
      rm -rf "$scratch/root"
      dpkg-deb -x "$deb" "$scratch/root"
      trailers="$(zcat "$scratch/root/usr/share/doc/lumasplit/changelog.gz" | grep '^ -- ')"
      others="$(echo "$trailers" | grep -vF " -- $maintainer  " || true)"
      [ -z "$others" ] || fail "changelog trailers not by [$maintainer]: $others"
      case "$maintainer" in *';'* | "$placeholder") continue ;; esac
      lintian --fail-on none "$deb" >"$scratch/tags" 2>&1 || fail "lintian: $(cat "$scratch/tags")"
      ! grep -E 'contact|mail' "$scratch/tags" || fail "lintian on the contact [$maintainer]"
    done
    ;;
  reproducible)
    # `make package` from two copies of this source tree, in folders whose
    # names differ, one after the other: the same bytes. The copies keep the
    # git history, which dates the package, and leave out every build folder
    # (each has a CMakeCache.txt). They build with debug information, so
    # that a folder's name compiled in would show, through the build ID
    # that the stripped binary keeps.
    for copy in one copy-two; do
      mkdir "$scratch/$copy"
      tar -C "$source_dir" --exclude-tag-all=CMakeCache.txt -cf - . | tar -C "$scratch/$copy" -xf -
      # The variables of the make that runs this test (BUILD_DIR, CMAKE_FLAGS
      # of `make test-clang`, say) reach it through the environment too.
      env -u MAKEFLAGS -u MAKELEVEL -u SOURCE_DATE_EPOCH -u BUILD_DIR -u CMAKE_FLAGS \
        make -C "$scratch/$copy" package BUILD_DIR=build BUILD_TYPE=RelWithDebInfo JOBS=2 \
        CMAKE_FLAGS= >"$scratch/make.log" 2>&1 ||
        fail "make package in $copy: $(cat "$scratch/make.log")"
    done
    one="$(ls "$scratch"/one/build/lumasplit_*.deb)"
    two="$(ls "$scratch"/copy-two/build/lumasplit_*.deb)"
    sha256sum "$one" "$two"
    if [ "$(sha256sum <"$one")" != "$(sha256sum <"$two")" ]; then
      ! command -v diffoscope >/dev/null || diffoscope "$one" "$two" || true
      fail "the two packages differ"
    fi
    ;;
  hardening)
    # Debian's hardening, on the built binary and on the one the package
    # installs, read off hardening-check's report line by line. Its other
    # lines vary with the release and the target: Debian 12's C start files
    # (crt1.o and the like) carry no control-flow protection notes, so no
    # binary linked there has them, and newer releases also ask for arm64's
    # branch protection.
    deb="$(build_package)"
    dpkg-deb -x "$deb" "$scratch/root"
    for binary in "$build_dir/lumasplit" "$scratch/root/usr/bin/lumasplit"; do
      report="$(hardening-check "$binary" || true)"
      echo "$report"
      for feature in "Position Independent Executable" "Stack protected" \
        "Fortify Source functions" "Read-only relocations" "Immediate binding"; do
        echo "$report" | grep -q "^ $feature: yes" || fail "$binary: $feature"
      done
    done
    ;;
  *)
    fail "unknown check $check"
    ;;
esac
echo "ok: $check"
