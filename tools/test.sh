#!/usr/bin/env bash
# Builds Knappwerk and runs every test: the normal build, then the whole suite
# again under AddressSanitizer and UndefinedBehaviorSanitizer, then the fuzz
# targets for a bounded time. Installs what it needs first.
set -euo pipefail
cd "$(dirname "$0")/.."
tools/setup.sh

jobs=$(nproc)
cmake -S . -B build -G Ninja
cmake --build build -j "$jobs"
ctest --test-dir build --output-on-failure -j "$jobs"

cmake -S . -B build-sanitize -G Ninja -DKNAPPWERK_SANITIZE=ON
cmake --build build-sanitize -j "$jobs"
ctest --test-dir build-sanitize --output-on-failure -j "$jobs"

if [ -x tools/fuzz.sh ]; then
  tools/fuzz.sh "${KNAPPWERK_FUZZ_SECONDS:-60}"
fi
