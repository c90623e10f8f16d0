#!/usr/bin/env bash
# Installs the Debian packages that building, running and testing Orlavin need.
# Idempotent: when everything is present it prints nothing and changes nothing.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)

packages=(
    build-essential cmake pkg-config ninja-build clang-format
    libimgui-dev libglfw3-dev libgl-dev libgl1-mesa-dri
    libgtk-3-dev libdbusmenu-glib-dev libx11-dev libxtst-dev libfontconfig-dev
    # The window's fonts: DejaVu for Latin, Greek, Cyrillic and Arabic, WenQuanYi Micro Hei for
    # the Chinese, Japanese and Korean characters that Debian's default fonts lack.
    fonts-dejavu-core fonts-wqy-microhei
    libcpp-httplib-dev libcurl4-openssl-dev nlohmann-json3-dev libssl-dev libicu-dev libstb-dev
    googletest libgtest-dev libgmock-dev libbenchmark-dev
    traceroute tcptraceroute bind9-dnsutils curl xdg-utils
)
if [[ "${1:-}" == "--test" ]]; then
    # What only the tests use: a local DNS server, a display, namespaces and packet filters,
    # git, through which the formatting check finds the sources, the X tools with which
    # the screenshot test drives and captures the program, a private session bus and a
    # tray host (a panel with a status tray) for the tray icon, fping, beside which the
    # ping benchmark measures its cost, openssl, whose s_client shows what TLS the web
    # server speaks, locales, from which a test builds a decimal-comma locale, chromium
    # and node for the browser tests of the web interface (node's own npm where it brings one),
    # xclip, which reads what the program offers on the X selections (clipboard and primary),
    # and openbox, the window manager under which the file chooser's owner is checked.
    packages+=(dnsmasq-base xvfb xauth x11-utils iproute2 nftables procps python3 git
              x11-apps xdotool dbus xfce4-panel fping openssl locales chromium nodejs xclip
              openbox)
    if ! command -v npm >/dev/null 2>&1; then
        packages+=(npm)
    fi
fi

missing=()
for p in "${packages[@]}"; do
    if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q '^install ok installed$'; then
        missing+=("$p")
    fi
done
if [[ ${#missing[@]} -gt 0 ]]; then
    sudo=()
    if [[ $(id -u) -ne 0 ]]; then
        sudo=(sudo)
    fi
    echo "Installing: ${missing[*]}"
    export DEBIAN_FRONTEND=noninteractive
    "${sudo[@]}" apt-get update -qq
    "${sudo[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi

# The browser tests' npm packages, exactly as the lock file pins them.
if [[ "${1:-}" == "--test" ]]; then
    web="$root/tests/web"
    want=$(node -p "require('$web/package-lock.json').packages['node_modules/playwright-core'].version")
    have=$(node -p "try { require('$web/node_modules/playwright-core/package.json').version } catch (e) { '' }")
    if [[ "$want" != "$have" ]]; then
        echo "Installing the browser tests' npm packages"
        (cd "$web" && npm ci --no-audit --no-fund --loglevel=error >/dev/null)
    fi
fi
