#!/bin/sh
# Usage: memcheck.sh VALGRIND [OPTIONS...] PROGRAM [ARGUMENTS...]
# Runs the command, with valgrind's messages and the program's stderr on
# stderr and its exit status or signal passed on, as if run directly, but
# for one note: valgrind before 3.22 does not know Landlock's three calls
# (444 to 446 on every architecture). It answers them ENOSYS, as a kernel
# without Landlock does, after five lines of warning each; those lines alone
# are left out, so the run shows every memcheck finding and whatever the
# program itself writes.
log="$(mktemp)"
# The command runs in the background, where its stdin would be /dev/null:
# it gets this script's own, through descriptor 3.
exec 3<&0
"$@" 2>"$log" <&3 3<&- &
child=$!
exec 3<&-
# A run's time bound (an alarm) ends valgrind too, not this script alone.
trap 'kill -s KILL "$child"' ALRM
wait "$child"
status=$?
# After the alarm's trap, valgrind is still to be collected.
kill -0 "$child" 2>/dev/null && { wait "$child"; status=$?; }
sed '/^--[0-9]*-- WARNING: unhandled [a-z0-9]*-linux syscall: 44[456]$/,+4d' "$log" >&2
rm -f "$log"
if [ "$status" -gt 128 ]; then
  trap - ALRM
  kill -s "$(kill -l "$status")" "$$"
fi
exit "$status"
