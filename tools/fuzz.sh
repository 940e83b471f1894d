#!/usr/bin/env bash
# Builds the libFuzzer targets with clang in build-fuzz and runs each of them for
# the number of seconds given as $1 (default 60), starting from the seeds in
# fuzz/corpus. What a run finds is kept in build-fuzz/corpus for the next run;
# a crash, a hang or a broken rule stops the script with the input that did it.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-60}

cmake -S . -B build-fuzz -G Ninja -DCMAKE_CXX_COMPILER=clang++ -DKNAPPWERK_GUI=OFF \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build-fuzz --target fuzz_targets -j "$(nproc)"

status=0
for target in whitespace_pass_fuzz tag_gap_pass_fuzz settings_file_fuzz thorough_pass_fuzz \
    style_sheet_scan_fuzz; do
  corpus=build-fuzz/corpus/$target
  findings=build-fuzz/findings/$target
  mkdir -p "$corpus" "$findings"
  echo "== $target for ${seconds}s"
  if ! build-fuzz/fuzz/$target "$corpus" fuzz/corpus/$target \
      -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -max_len=65536 \
      -artifact_prefix="$findings/" -print_final_stats=1 2>build-fuzz/$target.log; then
    status=1
    tail -n 40 build-fuzz/$target.log
  fi
  grep -E '^(stat::number_of_executed_units|stat::peak_rss_mb|#[0-9]+ +DONE)' \
    build-fuzz/$target.log || true
done
exit $status
