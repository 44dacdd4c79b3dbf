#!/usr/bin/env bash
# The release archive is the same bytes when built again from a copy of the
# sources in another folder, later, by another umask, time zone and locale:
# builds the i686 preset's release in that copy and compares its archive
# and SHA256SUMS with this build's, byte for byte. Then checks this build's
# archive as a user would: its file list, its entries' time (the last
# commit's), plain sha256sum -c beside it and inside it once unpacked, the
# permissions unzip gives (0644, the programs 0755), and that every link in
# its Markdown files leads to a file it holds.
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
(cd "$source_dir" && tar cf - CMakeLists.txt CMakePresets.json cmake src res tools tests/static tests/support tests/wine \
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
expected+=" $name/examples/german.txt $name/examples/update.toml $name/examples/build-update.cmd $name/SHA256SUMS "
[ "$listed" = "$expected" ] && ok "the archive holds, in order: $listed" || fail "the archive holds: $listed"
stamp=$(TZ=UTC date -d "@$epoch" '+%Y-%m-%d %H:%M')
times=$(unzip -Z -T "$archive" | awk -v name="$name/" 'index($NF, name) == 1 { print $7 }' | sort -u | tr '\n' ' ')
want=$(TZ=UTC date -d "@$(( epoch / 2 * 2 ))" '+%Y%m%d.%H%M%S')
[ "$times" = "$want " ] && ok "every entry has the last commit's time, $stamp UTC" \
  || fail "the entries' times: $times (expected $want)"
# A download: the archive and its SHA256SUMS alone in a folder.
mkdir "$work/download"
cp "$archive" "$release/SHA256SUMS" "$work/download/"
if (cd "$work/download" && sha256sum -c --strict SHA256SUMS); then
  ok "sha256sum -c SHA256SUMS beside the archive"
else
  fail "sha256sum -c SHA256SUMS beside the archive"
fi
(cd "$work/download" && umask 022 && unzip -q "$name.zip")
if (cd "$work/download/$name" && sha256sum -c --strict SHA256SUMS); then
  ok "sha256sum -c SHA256SUMS in the unpacked folder: each file"
else
  fail "sha256sum -c SHA256SUMS in the unpacked folder"
fi
modes=$(cd "$work/download/$name" && find . -type f -printf '%m %p\n' | sort -k2)
want_modes=$(unzip -Z1 "$archive" | sed "s|^$name/|./|" | sort |
  awk '{ print ($0 ~ /\.exe$/ ? "755" : "644"), $0 }')
[ "$modes" = "$want_modes" ] && ok "unzip gives 0644 files and 0755 programs" \
  || fail "the unpacked files' permissions:"$'\n'"$modes"$'\n'"expected:"$'\n'"$want_modes"
# Every relative link of the archive's Markdown files (its README first)
# leads to a file in the archive.
if /usr/bin/python3 - "$work/download/$name" <<'EOF'
import os, re, sys
root = sys.argv[1]
broken, checked = [], 0
for folder, _, files in sorted(os.walk(root)):
    for f in sorted(files):
        if not f.endswith(".md"):
            continue
        page = os.path.join(folder, f)
        for link in re.findall(r"\]\(([^)\s]+)\)|<img src=\"([^\"]+)\"", open(page, encoding="utf-8").read()):
            target = link[0] or link[1]
            path = target.split("#")[0]
            if not path or re.match(r"[a-z]+:", path):
                continue
            checked += 1
            if not os.path.isfile(os.path.normpath(os.path.join(folder, path))):
                broken.append("%s: %s" % (os.path.relpath(page, root), target))
print("\n".join(broken) if broken else "%d links checked" % checked)
sys.exit(1 if broken or checked == 0 else 0)
EOF
then
  ok "every link in the archive's Markdown files leads to a file in it"
else
  fail "links in the archive's Markdown files lead outside it"
fi
echo "$failures failure(s)"
[ "$failures" = 0 ]
