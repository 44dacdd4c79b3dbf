#!/usr/bin/env bash
# Builds the release: build/i686/release/kelvane-update-VERSION.zip and
# SHA256SUMS beside it, the zip's own sum (cmake/release.cmake says what
# the archive holds, with the sums of its files).
# Builds kvnupd (native), which appends the shipped trailer, then the i686
# preset, which makes the images, kvnupd.exe and the archive. The archive
# is the same bytes from any folder at any time: its entries carry the time
# of the last commit, or of SOURCE_DATE_EPOCH when that is set.
#   bash scripts/release.sh
set -euo pipefail
cd "$(dirname "$0")/.."
cmake --preset native >/dev/null
cmake --build --preset native -j "$(nproc)" --target kvnupd
cmake --preset i686 >/dev/null
cmake --build --preset i686 -j "$(nproc)"
cd build/i686/release
echo "== the release, in $PWD:"
ls -l -- *.zip SHA256SUMS
sha256sum -c --quiet SHA256SUMS
cat SHA256SUMS
