#!/usr/bin/env bash
# Installs every Debian 12 package Kestrel needs to build, test and run.
# Idempotent: does nothing when everything is already installed.
set -euo pipefail

packages=(
  # toolchain
  cmake ninja-build g++ pkg-config ccache clang
  # filter: CUPS raster/PPD, LZO, zlib (test cross-check of the CRC)
  libcups2-dev liblzo2-dev zlib1g-dev libpng-dev
  # bridge: Qt 6 with Bluetooth
  qt6-base-dev qt6-connectivity-dev qt6-tools-dev qt6-tools-dev-tools qt6-l10n-tools
  # HTTP layer: MIME types of uploaded files (QMimeDatabase reads the shared database)
  shared-mime-info
  # tests and benchmarks
  googletest libgtest-dev libgmock-dev libbenchmark-dev
  # the bridge benchmark: its driver and the plain relay it is compared with
  python3 socat
  # CUPS's own tools: ppdc builds the PPDs, cupstestppd checks them, cupsd for end-to-end runs
  cups cups-client cups-ppdc cups-daemon cups-filters ghostscript
  # the simulated BlueZ of the Qt Bluetooth tests: a private bus, dbus-send, Debian's Python bindings
  dbus-daemon dbus-bin python3-dbus python3-gi
  # window screenshots: a font with Chinese and Japanese glyphs
  fonts-wqy-microhei
  # the Debian package: dpkg-shlibdeps (with file) computes its dependencies; the
  # package test checks it with lintian, desktop-file-validate and man
  dpkg-dev file lintian desktop-file-utils man-db
)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -eq 0 ]; then
  echo "setup: all packages present"
  exit 0
fi

sudo=()
if [ "$(id -u)" -ne 0 ]; then
  sudo=(sudo)
fi
echo "setup: installing ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
"${sudo[@]}" apt-get update -qq
"${sudo[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
