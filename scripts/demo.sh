#!/usr/bin/env bash
# The try command on the example: the release image, the 32-bit
# build/i686/bin/update.exe with its shipped trailer, and an update.stf
# that kvnupd builds from examples/german.txt, run by scripts/try.sh as
# Kelvane starts it, in 'C:\Program Files\Kelvane' on a Windows of code
# page 1252, and checked against kvnupd's preview. Its exit code is
# try.sh's (0: the run succeeded, applied its whole payload and matched
# the preview).
set -euo pipefail
cd "$(dirname "$0")/.."

work=$(mktemp -d /tmp/kelvane-demo.XXXXXX)
trap 'rm -rf "$work"' EXIT
KV_STEPS_LOGS=$work
. scripts/steps.sh

step "system packages (scripts/setup.sh)"
bash scripts/setup.sh
step_done
# In the presets' order: the i686 build appends the shipped trailer with
# the native kvnupd.
step "building kvnupd (native)"
build native kvnupd
step_done
step "building the release image update.exe (i686)"
build i686 shipped_update
cmake -DIMAGE=build/i686/bin/update-bare.exe -P cmake/report-size.cmake
step_done
step "building update.stf: kvnupd stf build examples/german.txt --codepage 1252 -o update.stf"
build/native/tools/kvnupd/kvnupd stf build examples/german.txt --codepage 1252 -o "$work/update.stf"
step_done

echo "== bash scripts/try.sh build/i686/bin/update.exe --stf update.stf --codepage 1252"
export KV_STEPS_START # its clock goes on from here
set +e
bash scripts/try.sh build/i686/bin/update.exe --stf "$work/update.stf" --codepage 1252
code=$?
set -e
exit "$code"
