#!/usr/bin/env bash
# Runs browser test files with node's test runner. Exits 77, which CTest counts as skipped,
# with a message when node, chromium or the installed playwright-core is missing.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
if ! command -v node >/dev/null 2>&1; then
    echo "Skipped: node is not installed (scripts/setup.sh --test installs it)."
    exit 77
fi
if ! command -v chromium >/dev/null 2>&1 && ! command -v chromium-browser >/dev/null 2>&1; then
    echo "Skipped: chromium is not on PATH (scripts/setup.sh --test installs it)."
    exit 77
fi
if [[ ! -f "$here/node_modules/playwright-core/package.json" ]]; then
    echo "Skipped: playwright-core is not installed in tests/web (scripts/setup.sh --test runs npm ci)."
    exit 77
fi
exec node --test --test-reporter=spec "$@"
