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
# Tests against the real program run, browser and program together, in a network namespace of
# their own with only a loopback, so that nothing they do can reach another machine.
if [[ "${ORLAVIN_WEB_NETNS:-}" == 1 && "${ORLAVIN_WEB_IN_NETNS:-}" != 1 ]]; then
    if [[ $(id -u) != 0 ]]; then
        echo "Skipped: the tests against the real program need root for a network namespace."
        exit 77
    fi
    for tool in unshare ip Xvfb; do
        if ! command -v "$tool" >/dev/null 2>&1; then
            echo "Skipped: $tool is not installed (scripts/setup.sh --test installs it)."
            exit 77
        fi
    done
    if [[ ! -x "${ORLAVIN_PROGRAM:-}" ]]; then
        echo "Skipped: the program is not built (${ORLAVIN_PROGRAM:-ORLAVIN_PROGRAM is not set})."
        exit 77
    fi
    if ! unshare --net -- true 2>/dev/null; then
        echo "Skipped: this machine gives no network namespaces."
        exit 77
    fi
    export ORLAVIN_WEB_IN_NETNS=1
    exec unshare --net -- "$0" "$@"
fi
if [[ "${ORLAVIN_WEB_IN_NETNS:-}" == 1 ]]; then
    ip link set lo up
fi
exec node --test --test-reporter=spec "$@"
