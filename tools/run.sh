#!/usr/bin/env bash
# Builds Knappwerk and starts it. Installs what it needs first.
set -euo pipefail
cd "$(dirname "$0")/.."
tools/setup.sh run
cmake -S . -B build -G Ninja
cmake --build build -j "$(nproc)" --target knappwerk knappwerk-cli
exec build/bin/knappwerk
