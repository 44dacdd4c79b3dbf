#!/usr/bin/env bash
# The README's steps on the worked example: kvnupd, the release image's
# bare updater and kvrun are built, then the example's project (examples/update.toml
# with its strings, copied to a scratch folder) goes to the try command,
# which makes it with `kvnupd make` and runs the update.exe made as Kelvane
# starts it, in 'C:\Program Files\Kelvane' on a Windows of code page 1252,
# checked against kvnupd's preview. Its exit code is try.sh's (0: the run
# succeeded, applied its whole payload and matched the preview).
set -euo pipefail
cd "$(dirname "$0")/.."

work=$(mktemp -d /tmp/kelvane-demo.XXXXXX)
trap 'rm -rf "$work"' EXIT
KV_STEPS_LOGS=$work
. scripts/lib/steps.sh

step "system packages (scripts/setup.sh)"
bash scripts/setup.sh
step_done
# In the presets' order: the i686 build appends the shipped trailer with
# the native kvnupd.
step "building kvnupd (native)"
build native kvnupd
step_done
step "building the release image's bare updater, update-bare.exe, that make starts from (i686)"
build i686 update_bare
cmake -DIMAGE=build/i686/bin/update-bare.exe -P cmake/report-size.cmake
step_done
step "building kvrun, the harness that watches the run (tools/kvrun, x86_64)"
build x86_64 kvrun
step_done
step "the worked example's project: examples/update.toml and examples/german.txt, copied to $work"
cp examples/update.toml examples/german.txt "$work/"
step_done

echo "== bash scripts/try.sh update.toml --no-build"
export KV_STEPS_START # its clock goes on from here
set +e
bash scripts/try.sh "$work/update.toml" --no-build
code=$?
set -e
exit "$code"
