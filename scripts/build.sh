#!/usr/bin/env bash
# Configures and builds Orlavin into build/ (Ninja). One compile job per core, but no more
# than the free memory holds (about 1.5 GiB a job for the heaviest test files).
set -euo pipefail
cd "$(dirname "$0")/.."
if [[ ! -f build/build.ninja ]]; then
    cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
fi
jobs=$(nproc)
available_kib=$(awk '/^MemAvailable:/ {print $2}' /proc/meminfo 2>/dev/null || echo 0)
if [[ "$available_kib" -gt 0 ]]; then
    by_memory=$((available_kib / (1536 * 1024)))
    [[ $by_memory -lt 1 ]] && by_memory=1
    [[ $by_memory -lt $jobs ]] && jobs=$by_memory
fi
cmake --build build -j"$jobs" "$@"
