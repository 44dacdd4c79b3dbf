#!/usr/bin/env bash
# Tries an update before it ships: runs it as Kelvane would, on a Windows
# (Wine) whose ANSI code page is the one of the users it is for, and holds
# the run against kvnupd's prediction of it.
#
#   bash scripts/try.sh UPDATE.EXE [--stf FILE] [--install-dir 'C:\...'] [--codepage N] [--no-build]
#   bash scripts/try.sh PROJECT.toml [--no-build]
#
#   PROJECT.toml         a project file in place of the three: kvnupd make
#                        builds it into the folder out beside it, and the try
#                        takes the update.exe and update.stf made there, with
#                        the project's code page and install folder
#   --stf FILE           the update.stf shipped with it (none by default)
#   --install-dir DIR    Kelvane's folder, as Windows names it (default
#                        'C:\Program Files\Kelvane'); only drive C
#   --codepage N         the Windows ANSI code page (one that
#                        scripts/lib/codepage-locale.sh --list names); required
#                        for an update with text beyond ASCII (its files do
#                        not record it), else 1252
#   --no-build           take kvnupd and kvrun as build/ holds them
#
# What it does is Wine's part alone; kvnupd knows the update. kvnupd (make
# for a project, preview for an image) writes preview.reg and the
# prediction of the run in its form for scripts (kvnupd --prediction): the
# code page, the folder, the image's machine, the exit code, the message
# boxes, the trace lines and the files the run deletes. The try makes a
# throwaway Wine prefix (a copy of one made once in the cache, beside the
# code pages' locales in ${XDG_CACHE_HOME:-~/.cache}/kelvane), places
# update.exe, the update.stf and an update.inf in the folder and starts
# "update.exe DoUpdate" under kvrun (tools/kvrun), a debugger harness, in a
# private locale whose language gives Wine that ANSI code page: a 32-bit
# image through Wine's 32-bit side (scripts/wine32-setup.sh), a 64-bit one
# under wine64. kvrun shows the run and holds it against the prediction,
# the registry by kvnupd verify's own comparison; its last line is the
# verdict.
#
# Exit codes:
#   0  the run succeeded, applied its whole payload and matched the preview
#   3  the run failed (the updater's warning, exit code -1), as the preview says
#   4  the run succeeded without applying its whole payload (a rejected
#      update.stf, an update.stf the trailer does not import, no trailer, a
#      refused write), as the preview says
#   5  the run differs from the preview (exit code, message boxes, registry,
#      trace lines or files), whatever it did
#   2  a usage error: an unknown option, a missing file, an image that is
#      not a Windows program, an unknown code page, a folder not on C:, an
#      update with text beyond ASCII tried without --codepage
#   1  the try could not be made: a build, the Wine set-up, kvnupd refusing
#      the inputs, the run not starting
set -euo pipefail
kelvane="$(cd "$(dirname "$0")/.." && pwd)"
# Every text tool here reads bytes as bytes: a folder's name is code-page
# text or UTF-8, which another locale would read otherwise. Wine alone runs
# in the code page's locale (with_codepage below).
export LC_ALL=C

usage() {
  echo "usage: bash scripts/try.sh UPDATE.EXE [--stf FILE] [--install-dir 'C:\\...'] [--codepage N] [--no-build]" >&2
  echo "       bash scripts/try.sh PROJECT.toml [--no-build]" >&2
  echo "try: $1" >&2
  exit 2
}

image="" stf="" install_dir='C:\Program Files\Kelvane' install_given=0 codepage="" build=1
given=("$@") # for a project's check below
while [ $# -gt 0 ]; do
  case "$1" in
    --stf) [ $# -ge 2 ] || usage "--stf needs a file"; stf=$2; shift 2 ;;
    --install-dir) [ $# -ge 2 ] || usage "--install-dir needs a folder"; install_dir=$2; install_given=1; shift 2 ;;
    --codepage) [ $# -ge 2 ] || usage "--codepage needs a number"; codepage=$2; shift 2 ;;
    --no-build) build=0; shift ;;
    -h|--help) sed -n '2,/^set -euo/p' "$0" | sed '$d; s/^# \{0,1\}//'; exit 0 ;;
    -*) usage "unknown option $1" ;;
    *) [ -z "$image" ] || usage "one image only ($image, then $1)"; image=$1; shift ;;
  esac
done
[ -n "$image" ] || usage "UPDATE.EXE is required"

# A project names the files, the code page and the folder itself: the
# options that name them go with an image alone.
project=""
if [ "${image%.toml}" != "$image" ]; then
  project=$image
  [ -f "$project" ] && [ -r "$project" ] || usage "$project: no such file"
  for arg in "${given[@]}"; do
    case "$arg" in
      --stf|--codepage|--install-dir) usage "$arg: the project $project names it; give the project or the options" ;;
    esac
  done
else
  [ -f "$image" ] && [ -r "$image" ] || usage "$image: no such file"
  [ -z "$stf" ] || { [ -f "$stf" ] && [ -r "$stf" ]; } || usage "--stf $stf: no such file"
fi
# The prefix has drive C alone; kvnupd checks the rest of the folder's name.
on_drive_c() {
  case "$1" in [Cc]:\\*|[Cc]:/*|[Cc]:) return 0 ;; *) return 1 ;; esac
}
[ -n "$project" ] || on_drive_c "$install_dir" \
  || usage "--install-dir '$install_dir': the try runs on drive C alone; give a folder such as 'C:\\Program Files\\Kelvane'"
if [ -n "$codepage" ] && ! bash "$kelvane/scripts/lib/codepage-locale.sh" --list | cut -d' ' -f1 | grep -qx -- "$codepage"; then
  usage "code page $codepage is unknown (known: $(bash "$kelvane/scripts/lib/codepage-locale.sh" --known))"
fi

work=$(mktemp -d /tmp/kelvane-try.XXXXXX)
KV_STEPS_LOGS=$work
. "$kelvane/scripts/lib/steps.sh"
fail() { untick; echo "try: $*" >&2; exit 1; }
trap 'untick; rm -rf "$work"' EXIT

kvnupd="$kelvane/build/native/tools/kvnupd/kvnupd"
kvrun="$kelvane/build/x86_64/bin/kvrun.exe"
if [ "$build" = 1 ]; then
  step "system packages (scripts/setup.sh)"
  bash "$kelvane/scripts/setup.sh" || fail "the system packages could not be installed"
  step_done
  # In the presets' order: native, then the cross builds.
  step "building kvnupd (native)"
  build native kvnupd || exit 1
  step_done
  step "building kvrun, the harness that watches the run (tools/kvrun, x86_64)"
  build x86_64 kvrun || exit 1
  step_done
fi
[ -x "$kvnupd" ] || fail "$kvnupd is missing: build the native preset (or leave out --no-build)"
[ -f "$kvrun" ] || fail "$kvrun is missing: build kvrun in the x86_64 preset (or leave out --no-build)"

# One field of the prediction (kvnupd's form for scripts): its value, with
# the form's escapes undone (\s a space, \\ a backslash, \xHH a byte).
field() {
  local name value
  while read -r name value; do
    [ "$name" = "$1" ] || continue
    [ "$value" != '\-' ] || value=""
    value=${value//\\\\/$'\001'}
    value=${value//\\s/ }
    value=$(printf '%b' "$value")
    printf '%s' "${value//$'\001'/\\}"
    return 0
  done <"$work/prediction.txt"
  return 1
}

if [ -n "$project" ]; then
  made="$(dirname "$project")/out"
  # The project's folder is checked before anything is made: a first make
  # into the throwaway folder says where it is.
  if ! "$kvnupd" make "$project" -o "$work/check" --prediction "$work/prediction.txt" >"$work/check.txt" 2>&1 \
     && [ ! -s "$work/prediction.txt" ]; then
    cat "$work/check.txt" >&2
    fail "kvnupd make refused $project (see above)"
  fi
  install_dir=$(field install-dir) || fail "kvnupd make wrote no prediction"
  on_drive_c "$install_dir" \
    || usage "$project: [preview] install-dir is '$install_dir'; the try runs on drive C alone: give one there"
  step "making the project: kvnupd make $project -o $made"
  # 3 and 4 are the preview's, of a run that fails or is not whole: the try shows it.
  make_code=0
  "$kvnupd" make "$project" -o "$made" --prediction "$work/prediction.txt" >"$work/make.txt" || make_code=$?
  case "$make_code" in 0|3|4) ;; *) fail "kvnupd make refused $project (see above)" ;; esac
  sed 's/^/   /' "$work/make.txt"
  image="$made/update.exe" preview="$made/preview.reg"
  stf=""
  [ "$(field stf)" = no ] || stf="$made/update.stf"
  step_done
else
  # The preview first, which needs no Wine: what it refuses, or an update
  # it cannot read without a code page, ends the try before Wine starts.
  # --codepage goes to kvnupd only as given, so that kvnupd says whether
  # the update holds text that the default would misread.
  preview_args=(preview "$image" --install-dir "$install_dir" --zipdll absent)
  [ -z "$codepage" ] || preview_args+=(--codepage "$codepage")
  [ -z "$stf" ] || preview_args+=(--stf "$stf")
  preview="$work/preview.reg"
  step "previewing the run: kvnupd ${preview_args[*]}"
  preview_code=0
  "$kvnupd" "${preview_args[@]}" -o "$preview" --prediction "$work/prediction.txt" 2>"$work/preview.err" \
    || preview_code=$?
  sed 's/^/   /' "$work/preview.err"
  case "$preview_code" in 0|3|4) ;; *) fail "kvnupd preview refused the inputs (exit code $preview_code; see above)" ;; esac
  if [ "$(field codepage-assumed)" = yes ]; then
    untick
    usage "the update holds text beyond ASCII, which only its own code page reads right: give --codepage N, the ANSI code page of the Windows it is for (1252 Western, 1250 Central European, 932 Japanese, ...)"
  fi
  step_done
fi
codepage=$(field codepage)
case "$(field image)" in
  i386) route="32-bit, i686, under Wine's 32-bit side" ;;
  x86_64) route="64-bit, x86_64, under wine64" ;;
  *) usage "$image is not a Windows program for i386 or x86_64" ;;
esac
case "$(field outcome)" in
  0) echo "   the preview: the run succeeds and applies its whole payload" ;;
  3) echo "   the preview: the run fails (a warning, exit code -1)" ;;
  4) echo "   the preview: the run succeeds, but not all of its payload is applied" ;;
esac

step "the locale for code page $codepage (built once into the cache)"
locale_out=$(bash "$kelvane/scripts/lib/codepage-locale.sh" "$codepage") || fail "no locale for code page $codepage"
codepage_locpath=${locale_out%%$'\n'*} codepage_lc_all=${locale_out##*$'\n'}
# Wine takes a process's ANSI code page from the language of its locale,
# and update.exe inherits kvrun's. Only the run gets it: one wineserver
# serves processes of every code page.
with_codepage() { env LOCPATH="$codepage_locpath" LC_ALL="$codepage_lc_all" "$@"; }
echo "   LC_ALL=$codepage_lc_all: the locale whose language gives Wine ANSI code page $codepage (LOCPATH=$codepage_locpath)"
step_done

. "$kelvane/scripts/lib/wine-env.sh"
# The prefix made once and copied for every try: hard links for the files
# Wine only reads, real copies of the registry files and of the few small
# files Wine may rewrite in place.
template="${XDG_CACHE_HOME:-$HOME/.cache}/kelvane/prefix"
wine_stamp="${XDG_CACHE_HOME:-$HOME/.cache}/kelvane/wine32/stamp"
mkdir -p "$(dirname "$template")"
# Beside the prefix it copies, on the same file system, so that hard links
# can be made.
prefix=$(mktemp -d "$template-try.XXXXXX")
trap 'untick; rm -rf "$work" "$prefix"' EXIT
step "a throwaway Wine prefix in $prefix, copied from $template (made once)"
# Under the lock: tries from other work trees wait while the prefix is made,
# and none copies it while another makes it anew.
(
  exec 9>"$template.lock"
  flock 9
  bash "$kelvane/scripts/wine32-setup.sh" >"$work/wine32.log" 2>&1 || { cat "$work/wine32.log" >&2; exit 1; }
  if [ ! -f "$template/.kelvane-stamp" ] || ! cmp -s "$template/.kelvane-stamp" "$wine_stamp"; then
    rm -rf "$template"
    tick "... still making the prefix (a new prefix takes a minute or more)"
    # Made in the C library's own locale, whatever the caller's: English
    # folder names and code page 1252, as on an English Windows.
    if ! (LC_ALL=C.UTF-8 kv_wine_start "$template" && kv_wine_stop) >"$work/template.log" 2>&1; then
      untick
      cat "$work/template.log" >&2
      exit 1
    fi
    untick
    cp "$wine_stamp" "$template/.kelvane-stamp"
  fi
  rmdir "$prefix"
  kv_wine_copy_prefix "$template" "$prefix"
) || fail "the Wine prefix could not be made"
step_done

step "starting Wine"
trap 'untick; kv_wine_stop; rm -rf "$work" "$prefix"' EXIT
LC_ALL=C.UTF-8 kv_wine_start "$prefix" || fail "Wine could not be started"
step_done

# The folder below drive_c; a folder that exists is found whatever the case
# of its name, as Windows finds it.
unix_dir="$prefix/drive_c"
IFS='\' read -ra parts <<<"${install_dir:3}"
for part in "${parts[@]}"; do
  [ -n "$part" ] || continue
  match=$part
  for entry in "$unix_dir"/*; do
    name=${entry##*/}
    if [ "${name,,}" = "${part,,}" ]; then match=$name; break; fi
  done
  unix_dir="$unix_dir/$match"
done
mkdir -p "$unix_dir"
cp "$image" "$unix_dir/update.exe"
[ -z "$stf" ] || cp "$stf" "$unix_dir/update.stf"
printf '[update]\r\nrelease=2.5\r\n' >"$unix_dir/update.inf"

step "running $image ($route) as Kelvane does"
echo "== $install_dir before the run: $(ls "$unix_dir" | tr '\n' ' ')"
echo "== kvrun starts it as Kelvane does and watches it as a debugger: the exit code, the trace"
echo "   lines (what update.exe writes with OutputDebugString, what Kelvane's developers see in"
echo "   a debugger; a run that goes well writes none), the message boxes (answered with OK)"
echo "   and the registry trees an update writes; then it holds them against the prediction"
set +e
with_codepage wine "$kvrun" --check "Z:$work/prediction.txt" "Z:$(cd "$(dirname "$preview")" && pwd)/$(basename "$preview")" \
  "$install_dir\\update.exe" DoUpdate </dev/null >"$work/run-raw.txt" 2>&1
kvrun_code=$?
set -e
# A Windows program's lines end in CR LF; kvrun prints UTF-8.
tr -d '\r' <"$work/run-raw.txt"
echo "== $install_dir after the run: $(ls "$unix_dir" | tr '\n' ' ')"
step_done
case "$kvrun_code" in
  0|3|4|5) exit "$kvrun_code" ;;
  *) fail "kvrun could not run the image or read the prediction (exit code $kvrun_code; see above)" ;;
esac
