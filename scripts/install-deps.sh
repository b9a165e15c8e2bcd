#!/usr/bin/env bash
# Installs every Debian package the project builds and tests with. Safe to run again: apt skips
# what is already there. Run as root on Debian 12.
set -euo pipefail

packages=(
  # build
  build-essential cmake ninja-build pkg-config clang-format
  # fuzz targets (libFuzzer) and sanitizer builds
  clang-14 libclang-rt-14-dev
  libgtest-dev libgmock-dev googletest
  # engine and platform
  libudev-dev libblkid-dev libcap-dev
  # dialog and settings
  qt6-base-dev qt6-base-dev-tools libgl-dev libsimpleini-dev libicu-dev fonts-liberation2 xauth
  # independent readers of what we write
  dosfstools mtools exfatprogs exfat-fuse fusefat fuse3 util-linux
  # the Debian package and the desktop entry, and the tools that check them
  dpkg-dev file pkexec polkitd desktop-file-utils libxml2-utils groff-base
  # real-kernel tests: Debian's kernel in QEMU with a busybox initramfs, driven from Python
  qemu-system-x86 busybox-static kmod python3
)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
if ((${#missing[@]})); then
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq
  apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
