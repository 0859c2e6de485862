#!/bin/sh
# Runs one libFuzzer target built in BUILD_DIR (`make fuzz`, `make fuzz-ci`):
#   fuzz/run_fuzzer.sh BUILD_DIR TARGET explore SECONDS
#   fuzz/run_fuzzer.sh BUILD_DIR TARGET ci SEED RUNS
# First it replays every file in fuzz/regressions/TARGET, then it fuzzes
# from the committed seeds in fuzz/corpus/TARGET:
# - explore: for SECONDS, from a random seed, the corpus growing in
#   BUILD_DIR/corpus/TARGET from one run to the next;
# - ci: exactly RUNS inputs from seed SEED, starting from the committed
#   seeds alone, so the same commit does the same work on any machine.
# Inputs on which FreeImage alone fails (the load target tells them, see
# fuzz/load_fuzzer.cpp) are named and kept in BUILD_DIR/library-faults/TARGET;
# they are the library's and pass. Any other finding is the tool's: it
# fails the run, with its reproducer in BUILD_DIR/findings/. The log is
# BUILD_DIR/TARGET.log.
set -u
build=$1 target=$2 mode=$3
fuzzer=$build/fuzz/${target}_fuzzer
log=$build/$target.log
faults=$build/library-faults/$target
rm -rf "$faults"
mkdir -p "$faults" "$build/findings"
export LUMASPLIT_LIBRARY_FAULTS="$faults"

# The library faults the log names, each once (libFuzzer may run an input
# twice).
report() {
  grep -a '^library fault: ' "$log" | sort -u >"$log.faults"
  if [ -s "$log.faults" ]; then
    echo "$target: $(wc -l <"$log.faults") inputs on which FreeImage alone fails" \
      "(known library cases, not failures):"
    sed 's/^/  /' "$log.faults"
  fi
}

echo "replaying fuzz/regressions/$target"
find "fuzz/regressions/$target" -type f -exec "$fuzzer" {} + >"$log" 2>&1 ||
  { cat "$log"; echo "$target: a saved reproducer fails, see $log"; exit 1; }
report

case $mode in
  explore)
    echo "fuzzing $target for $4 s"
    mkdir -p "$build/corpus/$target"
    set -- -max_total_time="$4" "$build/corpus/$target" ;;
  ci)
    echo "fuzzing $target: $5 runs from seed $4"
    rm -rf "$build/ci-corpus/$target"
    mkdir -p "$build/ci-corpus/$target"
    set -- -seed="$4" -runs="$5" "$build/ci-corpus/$target" ;;
  *)
    echo "usage: $0 BUILD_DIR TARGET explore SECONDS | ci SEED RUNS" >&2
    exit 2 ;;
esac
"$fuzzer" "$@" -timeout=60 -rss_limit_mb=2048 -artifact_prefix="$build/findings/$target-" \
  -print_final_stats=1 "fuzz/corpus/$target" >"$log" 2>&1
status=$?
grep -aE '^(#[0-9]+[[:space:]]+DONE|Done|stat::number_of_executed_units|==[0-9]+==ERROR|SUMMARY)' "$log"
report
[ $status -eq 0 ] || { echo "$target: a finding of the tool's own, see $log and $build/findings/"; exit 1; }
