#!/usr/bin/env bash
# Installs what is missing, builds Orlavin and starts it.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
if [[ ! -f src/main/main.cpp ]]; then
    echo "The desktop program is not part of this build yet; scripts/test.sh builds and tests the engine."
    exit 1
fi
scripts/build.sh --target orlavin
exec build/src/main/orlavin "$@"
