#!/usr/bin/env bash
# Runs every test: the include check, unit and whole-system tests under
# AddressSanitizer and UndefinedBehaviorSanitizer, the whole-system scenarios
# again on the PC kernel under QEMU, then short fuzzing runs of the input
# parsers.
# Each step says what it does; its whole output is kept in build/logs/.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
. "$top/tools/lib.sh"
jobs=$(nproc)
bash "$top/tools/deps.sh" test

# The include walls first: no "../" include anywhere, each header's functions
# in its own source, and no circle among the modules of src/ and platform/
# (a header and its source counted as one).
step includes "Checking the includes..." python3 "$top/tools/includes.py" --check

# The PC kernel first: its scenarios run under QEMU with the others.
pc="$top/build-pc"
build_pc() {
  cmake -S "$top" -B "$pc" -DCMAKE_TOOLCHAIN_FILE="$top/platform/pc/toolchain.cmake" && make -C "$pc" -j"$jobs"
}
step build-pc "Building the PC kernel and its boot image..." build_pc

build="$top/build-ci"
build_tests() {
  cmake -S "$top" -B "$build" -DNORVIX_SANITIZE=ON -DNORVIX_PC_KERNEL="$pc/norvix.elf" && make -C "$build" -j"$jobs"
}
step build-ci "Building NorvixOS and its tests with the sanitizers..." build_tests
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
# One run: no test gets a second chance, so a fault that shows one time in
# ten fails the run that time. Two tests a core: the machines under test
# spend much of their time waiting (on their clocks, on peers), and none of
# them leans on having a core to itself.
echo "Running the tests (this output is also in $NORVIX_LOGS/tests.log)..."
(cd "$build" && ctest --output-on-failure -j"$((jobs * 2))") 2>&1 | tee "$NORVIX_LOGS/tests.log"

# The unit tests again as a 32-bit program (the PC's word size), under
# qemu-i386: this machine cannot run 32-bit programs itself. The crash
# sweeps there cut every fourth write, not every one: the native run above
# has swept them all, and the word size shows at any cut.
i686="$top/build-i686"
build_i686() {
  cmake -S "$top" -B "$i686" -DCMAKE_TOOLCHAIN_FILE="$top/tests/i686.cmake" && make -C "$i686" -j"$jobs" unit_tests
}
step build-i686 "Building the unit tests for 32-bit x86..." build_i686
echo "Running the 32-bit unit tests (also in $NORVIX_LOGS/tests-i686.log)..."
(cd "$i686" && NORVIX_SWEEP_STRIDE=4 ctest --output-on-failure -j"$jobs" -E '^(system|pc)[.]') 2>&1 | tee "$NORVIX_LOGS/tests-i686.log"

# Fuzzers (clang's libFuzzer): a short run each, on the frame and disk parsers.
targets=$(cd "$top/tests/fuzz" 2>/dev/null && ls fuzz_*.cpp 2>/dev/null | sed 's/\.cpp$//' || true)
if [ -n "$targets" ] && command -v clang++ >/dev/null; then
  fuzz="$top/build-fuzz"
  build_fuzzers() {
    CXX=clang++ cmake -S "$top" -B "$fuzz" -DNORVIX_FUZZ=ON -DNORVIX_TESTS=OFF -DNORVIX_SANITIZE=ON &&
      make -C "$fuzz" -j"$jobs" $targets
  }
  step build-fuzz "Building the fuzzers..." build_fuzzers
  for name in $targets; do
    corpus="$top/tests/fuzz/corpus/$name"
    mkdir -p "$fuzz/corpus-$name"
    step "$name" "Fuzzing $name for ${FUZZ_SECONDS:-20} s..." \
      "$fuzz/$name" -max_total_time="${FUZZ_SECONDS:-20}" -print_final_stats=0 "$fuzz/corpus-$name" \
      $( [ -d "$corpus" ] && echo "$corpus" )
  done
fi
echo "all tests passed"
