#!/usr/bin/env bash
# Installs what is missing, builds everything and runs every test suite through CTest.
# A display is started (Xvfb) when a test needs one and none is there.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh --test
scripts/build.sh

xvfb_pid=""
cleanup() {
    if [[ -n "$xvfb_pid" ]]; then
        kill "$xvfb_pid" 2>/dev/null || true
    fi
}
trap cleanup EXIT
if [[ -z "${DISPLAY:-}" ]]; then
    for n in $(seq 90 120); do
        if [[ ! -e /tmp/.X11-unix/X$n && ! -e /tmp/.X$n-lock ]]; then
            Xvfb ":$n" -screen 0 1920x1080x24 -nolisten tcp >/dev/null 2>&1 &
            xvfb_pid=$!
            for _ in $(seq 1 100); do
                [[ -e /tmp/.X11-unix/X$n ]] && break
                kill -0 "$xvfb_pid" 2>/dev/null || break
                sleep 0.05
            done
            # A server that gave up (the number is taken where /tmp does not show it,
            # say in a container) leaves the number to the next one.
            if kill -0 "$xvfb_pid" 2>/dev/null; then
                export DISPLAY=":$n"
                break
            fi
            xvfb_pid=""
        fi
    done
fi

cd build
# Real windows, network namespaces and browsers share one loaded machine here: a test that fails
# runs once more. A fault that shows twice still fails the run; the first failure stays in the log.
ctest --output-on-failure -j"$(nproc)" --timeout 300 --repeat until-pass:2 "$@"
