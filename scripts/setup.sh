#!/usr/bin/env bash
# Installs the Debian packages that building, running and testing Orlavin need.
# Idempotent: when everything is present it prints nothing and changes nothing.
set -euo pipefail

packages=(
    build-essential cmake pkg-config ninja-build clang-format
    libimgui-dev libglfw3-dev libgl-dev libgl1-mesa-dri
    libgtk-3-dev libdbusmenu-glib-dev libx11-dev libfontconfig-dev
    fonts-dejavu-core
    libcpp-httplib-dev libcurl4-openssl-dev nlohmann-json3-dev libssl-dev libicu-dev libstb-dev
    googletest libgtest-dev libgmock-dev libbenchmark-dev
    traceroute tcptraceroute bind9-dnsutils curl
)
if [[ "${1:-}" == "--test" ]]; then
    # What only the tests use: a local DNS server, a display, namespaces and packet filters,
    # git, through which the formatting check finds the sources, the X tools with which
    # the screenshot test drives and captures the program, a private session bus and a
    # tray host (a panel with a status tray) for the tray icon, fping, beside which the
    # ping benchmark measures its cost, openssl, whose s_client shows what TLS the web
    # server speaks, and locales, from which a test builds a decimal-comma locale.
    packages+=(dnsmasq-base xvfb xauth x11-utils iproute2 nftables procps python3 git
              x11-apps xdotool dbus xfce4-panel fping openssl locales)
fi

missing=()
for p in "${packages[@]}"; do
    if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q '^install ok installed$'; then
        missing+=("$p")
    fi
done
[[ ${#missing[@]} -eq 0 ]] && exit 0

sudo=()
if [[ $(id -u) -ne 0 ]]; then
    sudo=(sudo)
fi
echo "Installing: ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
"${sudo[@]}" apt-get update -qq
"${sudo[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
