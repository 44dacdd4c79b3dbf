#!/usr/bin/env bash
# Installs what a fresh Debian 12 machine lacks to build and test the updater.
# Only amd64 packages here: the 32-bit Wine that runs the i686 image comes
# from scripts/wine32-setup.sh, never from the system's dpkg architectures.
set -euo pipefail
pkgs=(
  cmake make g++ pkg-config clang libclang-rt-14-dev python3 python3-pefile hyperfine
  g++-mingw-w64-i686 g++-mingw-w64-x86-64 mingw-w64-tools binutils-mingw-w64-i686 binutils-mingw-w64-x86-64
  wine wine64 fonts-wine xvfb xauth x11-apps locales
  icoutils imagemagick osslsigncode openssl help2man man-db time strace
  googletest libgtest-dev libcli11-dev libtomlplusplus-dev
)
missing=()
for p in "${pkgs[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  sudo=""; [ "$(id -u)" = 0 ] || sudo=sudo
  $sudo apt-get update -q
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -q --no-install-recommends "${missing[@]}"
fi
