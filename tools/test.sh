#!/usr/bin/env bash
# Builds Knappwerk and runs every test: the normal build, then the whole suite
# again under AddressSanitizer and UndefinedBehaviorSanitizer, the threaded commands
# under ThreadSanitizer, then the fuzz targets for a bounded time. Installs what it needs first. A test that skipped
# is listed at the end of its suite with the reason it gave.
set -euo pipefail
cd "$(dirname "$0")/.."
tools/setup.sh test

jobs=$(nproc)

# Prints each test that CTest reports as skipped in `ctest_output`, with its reason
# from the build's test log: GoogleTest's skip message, Qt Test's SKIP line, or
# else the last line the test printed.
show_skips() {
  local build=$1 ctest_output=$2
  local names
  names=$(sed -n 's/^[[:space:]]*[0-9]* - \(.*\) (Skipped)$/\1/p' "$ctest_output")
  [ -n "$names" ] || return 0
  echo "Skipped tests and why:"
  awk -v names="$names" '
    BEGIN { n = split(names, list, "\n"); for (i = 1; i <= n; i++) wanted[list[i]] = 1 }
    /^[0-9]+\/[0-9]+ Test: / { name = $0; sub(/^[0-9]+\/[0-9]+ Test: /, "", name); next }
    /^Output:$/ { inside = 1; reason = ""; last = ""; grab = 0; getline; next }
    /^<end of output>$/ {
      if (inside && (name in wanted)) printf "  %s: %s\n", name, reason != "" ? reason : last
      inside = 0; next
    }
    !inside { next }
    grab && /^(\[  SKIPPED \]|Google Test trace:)/ { grab = 0; next }
    grab { reason = reason (reason == "" ? "" : " ") $0; next }
    /: Skipped$/ { grab = 1; next }
    /^SKIP +: / { reason = reason (reason == "" ? "" : " ") $0; next }
    NF { last = $0 }
  ' "$build/Testing/Temporary/LastTest.log"
}

# Runs a build's tests. A user who is not root runs them as root of a private user
# and mount namespace, as CI runs them as root: the full-disk tests mount their
# small tmpfs there. Where user namespaces are switched off, those tests skip.
run_tests() {
  local build=$1
  local runner=()
  if [ "$(id -u)" -ne 0 ] && unshare -rm true 2>/dev/null; then
    runner=(unshare -rm)
  fi
  local output="$build/ctest-output.txt" status=0
  "${runner[@]}" ctest --test-dir "$build" --output-on-failure -j "$jobs" | tee "$output" ||
    status=$?
  show_skips "$build" "$output"
  return "$status"
}

cmake -S . -B build -G Ninja
cmake --build build -j "$jobs"
run_tests build

cmake -S . -B build-sanitize -G Ninja -DKNAPPWERK_SANITIZE=ON
cmake --build build-sanitize -j "$jobs"
run_tests build-sanitize

# The commands that run on threads, under ThreadSanitizer: the run, the restore, the
# disk and the scheduler, and the reliability tests that race processes.
cmake -S . -B build-thread -G Ninja -DKNAPPWERK_THREAD_SANITIZE=ON -DKNAPPWERK_GUI=OFF
cmake --build build-thread -j "$jobs" --target core_tests reliability_tests knappwerk-cli
TSAN_OPTIONS="halt_on_error=1" ctest --test-dir build-thread --output-on-failure -j "$jobs" \
  -R '(BackgroundClose|CompactionRun|DryRunTest|CompactionJobs|FileCommands|DiskTest|PrepareQueue|StaleRecords|StaleRecordsOnDisk|DiskFaultTest|TwoCommandsTest|TwoRunsTest|OrdinaryUseTest|ProcessLimitsTest)\.'

if [ -x tools/fuzz.sh ]; then
  tools/fuzz.sh "${KNAPPWERK_FUZZ_SECONDS:-60}"
fi
