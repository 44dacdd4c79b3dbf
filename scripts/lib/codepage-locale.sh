#!/usr/bin/env bash
# The Unix locale under which Wine runs a Windows of a given ANSI code page.
#
# Wine takes each process's ANSI code page from the language of its Unix
# locale (LC_ALL=ja_JP.UTF-8 gives 932, pl_PL.UTF-8 1250), and a child
# process inherits it. A fresh machine has none of these locales generated,
# so they are built here from the sources of the `locales` package with
# localedef, into a folder of the project's cache that Wine is pointed at
# with LOCPATH. The system's locale configuration is never touched.
#
#   bash scripts/lib/codepage-locale.sh N     prints two lines: the LOCPATH
#                                         folder, then the LC_ALL value
#   bash scripts/lib/codepage-locale.sh --list  the code pages and their locales
#   bash scripts/lib/codepage-locale.sh --known the code pages as a message names
#                                         them: "874, 932, ... and 1250 to 1258"
#
# The first use of a code page builds its locale (5 to 20 s); later uses
# find it and take a few milliseconds. Exit 2 for a code page that is not
# one of Windows' ANSI code pages, 1 when the locale cannot be built.
set -euo pipefail

# One language per code page; its Windows locale has that ANSI code page.
# 1252 is Wine's default: C.UTF-8 comes with the C library, nothing to build.
declare -A locale_of=(
  [874]=th_TH [932]=ja_JP [936]=zh_CN [949]=ko_KR [950]=zh_TW
  [1250]=pl_PL [1251]=ru_RU [1252]=C [1253]=el_GR [1254]=tr_TR
  [1255]=he_IL [1256]=ar_SA [1257]=lt_LT [1258]=vi_VN
)

codepages=$(printf '%s\n' "${!locale_of[@]}" | sort -n)

# The code pages in a line, three or more numbers in a row as a range.
known() {
  local parts=() first="" last="" cp
  for cp in $codepages ""; do
    if [ -n "$cp" ] && [ -n "$last" ] && [ "$cp" -eq $((last + 1)) ]; then
      last=$cp
      continue
    fi
    if [ -n "$first" ] && [ $((last - first)) -ge 2 ]; then
      parts+=("$first to $last")
    elif [ -n "$first" ]; then
      parts+=("$first")
      [ "$last" = "$first" ] || parts+=("$last")
    fi
    first=$cp last=$cp
  done
  local text=${parts[0]} i
  for ((i = 1; i < ${#parts[@]}; i++)); do
    if [ "$i" -eq $((${#parts[@]} - 1)) ]; then text+=" and ${parts[$i]}"; else text+=", ${parts[$i]}"; fi
  done
  echo "$text"
}

case "${1:-}" in
  --list)
    for cp in $codepages; do
      echo "$cp ${locale_of[$cp]}.UTF-8"
    done
    exit 0 ;;
  --known)
    known
    exit 0 ;;
esac
if [ $# -ne 1 ] || [ -z "${locale_of[$1]+set}" ]; then
  echo "codepage-locale.sh: code page ${1:-(none)} is unknown (known: $(known))" >&2
  exit 2
fi

language=${locale_of[$1]}
name="$language.UTF-8"
folder="${XDG_CACHE_HOME:-$HOME/.cache}/kelvane/locales"

if [ "$language" != C ] && [ ! -f "$folder/$name/LC_CTYPE" ]; then
  mkdir -p "$folder"
  # Runs from several work trees may meet here: one builds, the others wait.
  exec 9>"$folder.lock"
  flock 9
  if [ ! -f "$folder/$name/LC_CTYPE" ]; then
    if ! command -v localedef >/dev/null || [ ! -f "/usr/share/i18n/locales/$language" ]; then
      echo "codepage-locale.sh: the locale $language needs localedef and the package" \
           "'locales' (scripts/setup.sh installs it)" >&2
      exit 1
    fi
    # Built beside its place and moved there whole: a half-built locale is
    # never taken for one.
    rm -rf "$folder/$name.new"
    # localedef warns of details in some sources (exit 1) and still writes
    # the locale; only a locale without its character table counts as failed.
    localedef -i "$language" -f UTF-8 "$folder/$name.new" >"$folder/$name.log" 2>&1 || true
    if [ ! -f "$folder/$name.new/LC_CTYPE" ]; then
      cat "$folder/$name.log" >&2
      echo "codepage-locale.sh: localedef could not build $name" >&2
      exit 1
    fi
    rm -rf "$folder/$name"
    mv "$folder/$name.new" "$folder/$name"
  fi
fi
mkdir -p "$folder"
echo "$folder"
echo "$name"
