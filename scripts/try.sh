#!/usr/bin/env bash
# Tries an update before it ships: runs it as Kelvane would, on a Windows
# (Wine) whose ANSI code page is the one of the users it is for, and checks
# the run against kvnupd's preview of it.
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
# It builds kvnupd (native) and kvrun (tools/kvrun, x86_64), makes a
# throwaway Wine prefix (a copy of one made once in the cache) and runs Wine
# in a private locale whose language has code page N
# (scripts/lib/codepage-locale.sh). It places the image as update.exe, the
# update.stf and an update.inf in the folder and starts
# "update.exe DoUpdate" under kvrun, a debugger harness: a 32-bit image
# through Wine's 32-bit side (scripts/wine32-setup.sh), a 64-bit one under
# wine64. It shows the exit code, the trace lines, the message boxes, the
# registry trees the run wrote (in UTF-8) and which files stayed; then it
# compares the run with `kvnupd preview` on the same image, update.stf,
# folder and code page, value for value, and ends with a one-line verdict.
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
# Every text tool here (grep, sed, awk) reads bytes as bytes: the preview
# and the folder's name in it are code-page text, which a UTF-8 locale
# would read as no characters at all. Wine alone runs in the code page's
# locale (with_codepage below).
export LC_ALL=C

usage() {
  echo "usage: bash scripts/try.sh UPDATE.EXE [--stf FILE] [--install-dir 'C:\\...'] [--codepage N] [--no-build]" >&2
  echo "       bash scripts/try.sh PROJECT.toml [--no-build]" >&2
  echo "try: $1" >&2
  exit 2
}

image="" stf="" install_dir='C:\Program Files\Kelvane' codepage=1252 codepage_given=0 build=1
given=("$@") # for a project's check below
while [ $# -gt 0 ]; do
  case "$1" in
    --stf) [ $# -ge 2 ] || usage "--stf needs a file"; stf=$2; shift 2 ;;
    --install-dir) [ $# -ge 2 ] || usage "--install-dir needs a folder"; install_dir=$2; shift 2 ;;
    --codepage) [ $# -ge 2 ] || usage "--codepage needs a number"; codepage=$2; codepage_given=1; shift 2 ;;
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
fi

# The inputs as the try takes them; for a project, once make has built it.
check_inputs() {
[ -f "$image" ] && [ -r "$image" ] || usage "$image: no such file"
[ -z "$stf" ] || { [ -f "$stf" ] && [ -r "$stf" ]; } || usage "--stf $stf: no such file"
if ! bash "$kelvane/scripts/lib/codepage-locale.sh" --list | cut -d' ' -f1 | grep -qx -- "$codepage"; then
  usage "code page $codepage is unknown (known: $(bash "$kelvane/scripts/lib/codepage-locale.sh" --known))"
fi
# A Windows folder on C:, without a trailing backslash, with no character
# that Windows refuses in a name.
while [ "${install_dir%\\}" != "$install_dir" ]; do install_dir=${install_dir%\\}; done
case "$install_dir" in
  [Cc]:\\?*) ;;
  *) usage "--install-dir '$install_dir': give a folder on drive C, such as 'C:\\Program Files\\Kelvane'" ;;
esac
case "${install_dir:3}" in
  *[\<\>:\"/\|?*]*|*\\\\*) usage "--install-dir '$install_dir': not a Windows folder name" ;;
esac
# The machine field of the PE header tells the route: i386 or x86_64.
if ! machine=$(/usr/bin/python3 - "$image" <<'EOF'
import struct, sys
data = open(sys.argv[1], "rb").read(4096)
if len(data) < 64 or data[:2] != b"MZ":
    sys.exit(1)
pe = struct.unpack_from("<I", data, 60)[0]
if pe + 6 > len(data) or data[pe:pe + 4] != b"PE\0\0":
    sys.exit(1)
machine = struct.unpack_from("<H", data, pe + 4)[0]
print({0x14C: "i686", 0x8664: "x86_64"}.get(machine, "machine 0x%04X" % machine))
EOF
); then
  usage "$image is not a Windows program (no MZ and PE headers)"
fi
case "$machine" in
  i686) route="32-bit, i686, under Wine's 32-bit side" ;;
  x86_64) route="64-bit, x86_64, under wine64" ;;
  *) usage "$image is a Windows program for $machine, neither i386 nor x86_64" ;;
esac
}
[ -n "$project" ] || check_inputs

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

if [ -n "$project" ]; then
  made="$(dirname "$project")/out"
  step "making the project: kvnupd make $project -o $made"
  # 3 and 4 are the preview's, of a run that fails or is not whole: the try shows it.
  make_code=0
  "$kvnupd" make "$project" -o "$made" >"$work/make.txt" || make_code=$?
  case "$make_code" in 0|3|4) ;; *) fail "kvnupd make refused $project (see above)" ;; esac
  sed 's/^/   /' "$work/make.txt"
  # What make says of the project: its code page and install folder.
  codepage=$(sed -n 's/^code page: \([0-9]*\) .*/\1/p' "$work/make.txt") codepage_given=1
  install_dir=$(sed -n 's/^install folder: //p' "$work/make.txt")
  image="$made/update.exe"
  [ ! -f "$made/update.stf" ] || ! grep -q '^strings: [0-9]' "$work/make.txt" || stf="$made/update.stf"
  step_done
  check_inputs
fi

# First the preview, which needs no Wine: what it refuses, or an update it
# cannot read without a code page, ends the try before Wine starts.
# --codepage goes to kvnupd only as given, so that kvnupd says whether the
# update holds text that the default would misread.
preview_args=(preview "$image" --install-dir "$install_dir" --zipdll absent)
[ "$codepage_given" = 0 ] || preview_args+=(--codepage "$codepage")
[ -z "$stf" ] || preview_args+=(--stf "$stf")
step "previewing the run: kvnupd ${preview_args[*]}"
set +e
"$kvnupd" "${preview_args[@]}" -o "$work/preview.reg" 2>"$work/preview.err"
preview_code=$?
set -e
sed 's/^/   /' "$work/preview.err"
if [ "$codepage_given" = 0 ] && grep -q '^kvnupd: warning: .*since no --codepage was given' "$work/preview.err"; then
  untick
  usage "the update holds text beyond ASCII, which only its own code page reads right: give --codepage N, the ANSI code page of the Windows it is for (1252 Western, 1250 Central European, 932 Japanese, ...)"
fi
case "$preview_code" in
  0) echo "   the preview: the run succeeds and applies its whole payload" ;;
  3) echo "   the preview: the run fails (a warning, exit code -1)" ;;
  4) echo "   the preview: the run succeeds, but not all of its payload is applied" ;;
  *) fail "kvnupd preview refused the inputs (exit code $preview_code; see above)" ;;
esac
step_done

step "the locale for code page $codepage (built once into the cache)"
locale_out=$(bash "$kelvane/scripts/lib/codepage-locale.sh" "$codepage") || fail "no locale for code page $codepage"
codepage_locpath=${locale_out%%$'\n'*} codepage_lc_all=${locale_out##*$'\n'}
# Wine takes a process's ANSI code page from the language of its locale,
# and update.exe inherits kvrun's. Only the run gets it: one wineserver
# serves processes of every code page.
with_codepage() { env LOCPATH="$codepage_locpath" LC_ALL="$codepage_lc_all" "$@"; }
echo "   LC_ALL=$codepage_lc_all LOCPATH=$codepage_locpath: Wine runs the update with ANSI code page $codepage"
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
  cp -al "$template" "$prefix" 2>/dev/null || { rm -rf "$prefix"; cp -a "$template" "$prefix"; }
  for f in "$prefix"/*.reg "$prefix"/drive_c/windows/*.ini "$prefix/.update-timestamp"; do
    [ ! -e "$f" ] || cp --remove-destination "$template/${f#"$prefix"/}" "$f"
  done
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
echo "   and the registry trees an update writes; then it compares them with the preview"
set +e
with_codepage wine "$kvrun" --preview "Z:$work/preview.reg" "$install_dir\\update.exe" DoUpdate \
  </dev/null >"$work/run-raw.txt" 2>&1
kvrun_code=$?
set -e
# A Windows program's lines end in CR LF; kvrun prints UTF-8.
tr -d '\r' <"$work/run-raw.txt" >"$work/run.txt"
cat "$work/run.txt"
echo "== $install_dir after the run: $(ls "$unix_dir" | tr '\n' ' ')"
step_done
case "$kvrun_code" in
  0|1) ;;
  *) fail "kvrun could not run the image (exit code $kvrun_code; see above)" ;;
esac

# What kvrun saw, against what the preview says.
out="$work/run.txt"
code=$(sed -n 's/^exit code: \([0-9]*\) .*/\1/p' "$out")
boxes=$(sed -n 's/^message boxes: \([0-9]*\)$/\1/p' "$out")
[ -n "$code" ] && [ -n "$boxes" ] || fail "kvrun did not report a run (see above)"
differences=()
[ "$kvrun_code" = 0 ] || differences+=("the registry (listed above)")
expected_code=0
[ "$preview_code" = 3 ] && expected_code=4294967295
[ "$code" = "$expected_code" ] || differences+=("exit code $code where the preview says $expected_code")
# The message boxes the preview names, one a line: [caption] text.
{
  if [ "$preview_code" = 3 ]; then
    echo "[Update] WARNING: Kelvane was unable to update correctly."
  fi
  grep -o 'a message box "[^"]*": "[^"]*"' "$work/preview.err" | sort -u |
    sed 's/^a message box "\([^"]*\)": "\([^"]*\)"$/[\1] \2/' || true
} >"$work/boxes-expected.txt"
sed -n '/^message boxes: /,/^$/p' "$out" | sed -n 's/^  \(\[.*\)$/\1/p' >"$work/boxes-seen.txt"
if [ "$(wc -l <"$work/boxes-expected.txt")" != "$boxes" ] \
   || ! diff -q "$work/boxes-expected.txt" "$work/boxes-seen.txt" >/dev/null; then
  differences+=("message boxes: the preview names $(wc -l <"$work/boxes-expected.txt"), the run showed $boxes")
fi
left() { [ -e "$unix_dir/$1" ] && echo "$1 kept" || echo "$1 removed"; }
stf_deleted=0
[ -n "$stf" ] && grep -qa '^; deleted: .*\\update\.stf$' "$work/preview.reg" && stf_deleted=1
if [ -n "$stf" ] && [ "$stf_deleted" = 1 ] && [ -e "$unix_dir/update.stf" ]; then
  differences+=("update.stf stayed where the preview says it is imported and deleted")
elif [ -n "$stf" ] && [ "$stf_deleted" = 0 ] && [ ! -e "$unix_dir/update.stf" ]; then
  differences+=("update.stf was deleted where the preview says it stays")
fi
if [ "$preview_code" = 3 ] && [ ! -e "$unix_dir/update.inf" ]; then
  differences+=("update.inf was deleted by a run that fails")
elif [ "$preview_code" != 3 ] && [ -e "$unix_dir/update.inf" ]; then
  differences+=("update.inf stayed after a run that succeeds")
fi

counts=$(awk '
  /^registry after the run:/ { registry = 1; next }
  /^the registry (agrees|differs)/ { registry = 0 }
  registry && /^\[/ { section = $0; next }
  registry && /^("|@)/ {
    if (section ~ /\\2\.5\\(Settings|DefSettings)\]$/) settings++
    if (section ~ /\\2\.5\\Translation\]$/) translation++
  }
  END { print settings + 0, translation + 0 }' "$out")
settings=${counts% *} translation=${counts#* }
case "$boxes" in
  0) message="no message" ;;
  1) message="1 message" ;;
  *) message="$boxes messages" ;;
esac
plural() { [ "$1" = 1 ] && echo "$1 $2" || echo "$1 $2s"; }
shown_code=$code
[ "$code" = 4294967295 ] && shown_code="-1 (4294967295)"
echo "update run: exit code $shown_code, $message, $(plural "$translation" "Translation value") imported," \
     "$(plural "$settings" setting) written${stf:+, $(left update.stf)}, $(left update.inf)"
if [ ${#differences[@]} -gt 0 ]; then
  for d in "${differences[@]}"; do echo "   differs: $d"; done
  echo "verdict: the run DIFFERS from the preview (code page $codepage); see above (exit 5)"
  exit 5
fi
case "$preview_code" in
  0) echo "verdict: the run succeeded, applied its whole payload and matched the preview (code page $codepage)"
     exit 0 ;;
  3) echo "verdict: the run FAILED with the updater's warning, as the preview says (code page $codepage; exit 3)"
     exit 3 ;;
  4) # What is left out, in the preview's words: the verdict names it.
     missing=$(sed -n 's/^kvnupd: the payload is not applied whole: //p' "$work/preview.err" |
       awk '{ printf "%s%s", (NR > 1 ? "; " : ""), $0 }')
     echo "verdict: the run succeeded but did NOT apply its whole payload (${missing:-see above}), as the preview says" \
          "(code page $codepage; exit 4)"
     exit 4 ;;
esac
