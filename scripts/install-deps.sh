#!/usr/bin/env bash
# Installs the Debian 12 packages the tool, its tests and its simulator
# need, and only those that are missing. Runs apt-get as root directly,
# through sudo only when not root (a fresh machine may have no sudo).
#   install-deps.sh          everything: build, tests, benchmarks, packages
#   install-deps.sh --run    only what building and running the window and
#                            the simulator needs (the run command)
set -euo pipefail

# Building the programs (the command-line tool's broker output is
# configured with them) and the window's CJK captions.
RUN_PACKAGES=(
  build-essential cmake pkg-config
  qt6-base-dev qt6-serialport-dev libgl-dev
  libmosquitto-dev libboost-dev nlohmann-json3-dev
  fonts-noto-cjk
)
PACKAGES=(
  "${RUN_PACKAGES[@]}"
  libgtest-dev libgmock-dev libbenchmark-dev valgrind
  libmodbus-dev mbpoll
  # pymodbus 3 only recommends the serial modules its client and server
  # import, and we install without recommends.
  python3-pymodbus python3-serial python3-serial-asyncio
  xvfb xauth x11-utils libxcb1-dev
  clang libclang-rt-14-dev
  desktop-file-utils appstream lintian dpkg-dev file man-db xdotool libxcb1-dev
  mosquitto mosquitto-clients openssl
  # ip and tc make a dead network path in a namespace; ss shows a socket's
  # keep-alive timer.
  iproute2
  systemd
  chromium chromium-driver python3-selenium prometheus
  # The page's script, run without a browser.
  nodejs
)

if [ "${1:-}" = --run ]; then PACKAGES=("${RUN_PACKAGES[@]}"); fi

missing=()
for p in "${PACKAGES[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -eq 0 ]; then
  exit 0
fi

echo "Installing: ${missing[*]}"
if [ "$(id -u)" -eq 0 ]; then
  SUDO=()
elif command -v sudo >/dev/null 2>&1; then
  SUDO=(sudo)
else
  echo "These packages are missing and you are not root (and there is no sudo): ${missing[*]}" >&2
  exit 1
fi
export DEBIAN_FRONTEND=noninteractive
"${SUDO[@]}" apt-get update
"${SUDO[@]}" apt-get install -y --no-install-recommends "${missing[@]}"
