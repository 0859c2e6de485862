#!/bin/sh
# Writes the entries of NEWS.md as the Debian changelog of a native package,
# gzipped with no name or time stamp inside, as Debian installs it. Each
# "## VERSION (YYYY-MM-DD)" heading starts an entry; its bullets become "*"
# items and its other lines stay text, indented as the format wants.
# The maintainer, "NAME <ADDRESS>", is the first line of MAINTAINER_FILE,
# taken byte for byte.
# Usage: debian-changelog.sh NEWS.md MAINTAINER_FILE OUTPUT.gz
set -eu
news="$1"
maintainer_file="$2"
output="$3"

# Passed through the environment, which awk leaves as it is (-v would
# expand backslash escapes).
IFS= read -r MAINTAINER <"$maintainer_file"
export MAINTAINER
awk '
  function finish_entry(  command, stamp) {
    if (version == "") return
    command = "date -u -R -d " day
    command | getline stamp
    close(command)
    printf "\n -- %s  %s\n", ENVIRON["MAINTAINER"], stamp
  }
  /^## / {
    finish_entry()
    if (version != "") print ""
    version = $2
    day = $3
    gsub(/[()]/, "", day)
    printf "lumasplit (%s) unstable; urgency=medium\n", version
    blanks = 1
    next
  }
  version == "" { next }
  /^$/ { blanks++; next }
  {
    if (blanks > 0) print ""
    blanks = 0
    sub(/^- /, "* ")
    print "  " $0
  }
  END { finish_entry() }
' "$news" | gzip -9n >"$output"
