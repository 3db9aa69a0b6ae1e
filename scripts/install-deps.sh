#!/usr/bin/env bash
# Installs the Debian packages the build, the program and the tests need.
# Does nothing (and asks no mirror) when every package is already present.
set -euo pipefail

PACKAGES=(
  build-essential cmake pkg-config
  qt6-base-dev qt6-base-dev-tools qt6-serialport-dev
  zlib1g-dev libzip-dev libudev-dev
  umockdev libumockdev-dev
  libbenchmark-dev
  fp-utils fonts-dejavu-core
  iproute2 util-linux
  dbus-daemon
  desktop-file-utils appstream dpkg-dev lintian
  python3-venv python3-pip python3-setuptools
)

missing=()
for p in "${PACKAGES[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "ok installed"; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -eq 0 ]; then
  exit 0
fi

echo "Installing: ${missing[*]}"
SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -qq
$SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
