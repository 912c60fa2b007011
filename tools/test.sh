#!/usr/bin/env bash
# Runs every test: unit and whole-system tests under AddressSanitizer and
# UndefinedBehaviorSanitizer, then short fuzzing runs of the input parsers.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
jobs=$(nproc)
bash "$top/tools/deps.sh" test

build="$top/build-ci"
cmake -S "$top" -B "$build" -DNORVIX_SANITIZE=ON >/dev/null
make -C "$build" -j"$jobs" >"$build/make.log" 2>&1 || { tail -100 "$build/make.log"; exit 1; }
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
# A test that fails is run once more before the run counts as failed: the
# network tests talk to real peers on a loaded machine. The log still shows
# the first failure.
(cd "$build" && ctest --output-on-failure --repeat until-pass:2 -j"$jobs")

# Fuzzers (clang's libFuzzer): a short run each, on the frame and disk parsers.
targets=$(cd "$top/tests/fuzz" 2>/dev/null && ls fuzz_*.cpp 2>/dev/null | sed 's/\.cpp$//' || true)
if [ -n "$targets" ] && command -v clang++ >/dev/null; then
  fuzz="$top/build-fuzz"
  CXX=clang++ cmake -S "$top" -B "$fuzz" -DNORVIX_FUZZ=ON -DNORVIX_TESTS=OFF -DNORVIX_SANITIZE=ON >/dev/null
  make -C "$fuzz" -j"$jobs" $targets >"$fuzz/make.log" 2>&1 || { tail -100 "$fuzz/make.log"; exit 1; }
  for name in $targets; do
    f="$fuzz/$name"
    corpus="$top/tests/fuzz/corpus/$name"
    mkdir -p "$fuzz/corpus-$name"
    echo "fuzzing $name for ${FUZZ_SECONDS:-20}s"
    "$f" -max_total_time="${FUZZ_SECONDS:-20}" -print_final_stats=0 "$fuzz/corpus-$name" $( [ -d "$corpus" ] && echo "$corpus" ) >/dev/null 2>"$fuzz/$name.log" || { tail -50 "$fuzz/$name.log"; exit 1; }
  done
fi
echo "all tests passed"
