#!/usr/bin/env bash
# The release archive is the same bytes when built again from a copy of the
# sources in another folder, later, by another umask, time zone and locale:
# builds the i686 preset's release in that copy and compares its archive
# and SHA256SUMS with this build's, byte for byte. Then checks this build's
# archive as a user would: its file list, its entries' time (the last
# commit's), and sha256sum -c on it and on every file unpacked.
#   reproducible_release.sh SOURCE_DIR BUILD_DIR NATIVE_DIR
set -euo pipefail
source_dir=$1 build_dir=$2 native_dir=$3
release="$build_dir/release"
epoch=${SOURCE_DATE_EPOCH:-$(git -C "$source_dir" log -1 --format=%ct)}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0
fail() { echo "FAIL  $*"; failures=$((failures + 1)); }
ok() { echo "ok    $*"; }

copy="$work/another folder/of the sources"
mkdir -p "$copy"
(cd "$source_dir" && tar cf - CMakeLists.txt CMakePresets.json cmake src res tools tests/static tests/wine \
  README.md docs examples scripts) | (cd "$copy" && tar xf -)
# The copy has no git history: the time comes from SOURCE_DATE_EPOCH, as
# for any build outside a checkout.
(
  cd "$copy"
  umask 077
  export SOURCE_DATE_EPOCH=$epoch TZ=Pacific/Kiritimati LC_ALL=C USER=someone-else LOGNAME=someone-else
  cmake --preset i686 -DKV_NATIVE_DIR="$native_dir" >"$work/configure.log" 2>&1 \
    || { cat "$work/configure.log"; exit 1; }
  cmake --build --preset i686 --target release -j 2 >"$work/build.log" 2>&1 \
    || { cat "$work/build.log"; exit 1; }
)
for file in "$(basename "$release"/*.zip)" SHA256SUMS; do
  if cmp "$release/$file" "$copy/build/i686/release/$file"; then
    ok "$file: the same $(stat -c %s "$release/$file") bytes from $copy"
  else
    fail "$file differs between $build_dir and the copy's build"
  fi
done

archive=$(ls "$release"/*.zip)
name=$(basename "$archive" .zip)
listed=$(unzip -Z1 "$archive" | tr '\n' ' ')
expected="$name/README.md $name/docs/kvnupd.md $name/docs/deploying.md $name/update.exe $name/update-bare.exe $name/kvnupd.exe"
expected+=" $name/examples/german.txt $name/examples/update.toml $name/examples/build-update.cmd "
[ "$listed" = "$expected" ] && ok "the archive holds, in order: $listed" || fail "the archive holds: $listed"
stamp=$(TZ=UTC date -d "@$epoch" '+%Y-%m-%d %H:%M')
times=$(unzip -Z -T "$archive" | awk -v name="$name/" 'index($NF, name) == 1 { print $7 }' | sort -u | tr '\n' ' ')
want=$(TZ=UTC date -d "@$(( epoch / 2 * 2 ))" '+%Y%m%d.%H%M%S')
[ "$times" = "$want " ] && ok "every entry has the last commit's time, $stamp UTC" \
  || fail "the entries' times: $times (expected $want)"
unzip -q "$archive" -d "$work/unpacked"
cp "$archive" "$release/SHA256SUMS" "$work/unpacked/"
if (cd "$work/unpacked" && sha256sum -c --strict SHA256SUMS); then
  ok "sha256sum -c: the archive and each file in it"
else
  fail "sha256sum -c SHA256SUMS"
fi
echo "$failures failure(s)"
[ "$failures" = 0 ]
