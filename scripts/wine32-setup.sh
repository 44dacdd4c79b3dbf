#!/usr/bin/env bash
# Makes the 32-bit Wine that runs the release update.exe in the tests.
#
# The kernel of these machines may run no 32-bit code, so Debian's i386 Wine
# runs under user-mode emulation (qemu-i386) beside an unpacked wine64 of the
# installed version; one 64-bit wineserver serves both. Everything comes from
# Debian through a private apt configuration and is unpacked with dpkg -x:
# the system's dpkg architectures and apt sources are never touched.
#
#   bash scripts/wine32-setup.sh [--check]   prints the launcher folder's path last
#
# The result lives in a fixed folder, since its scripts hold absolute paths:
#   ${XDG_CACHE_HOME:-$HOME/.cache}/kelvane/wine32
#     bin/wine, bin/wineserver   the launchers every Wine call goes through
#     bin/wine32                 a 32-bit program in one process start
#     root/                      the unpacked packages and the i386 sysroot
#     check-prefix/              the self-check's prefix
# It ends with a self-check (scripts/lib/wine32-check.sh): a 32-bit console
# program started through each route the tests use, on a terminal and off
# one; a route that fails is named. A second run finds its stamp and costs
# a second; --check runs the self-check again (about twenty seconds). Any
# failed step stops the script with a non-zero exit and names the step.
set -euo pipefail
check=0
case "${1:-}" in
  --check) check=1 ;;
  "") ;;
  *) echo "usage: bash scripts/wine32-setup.sh [--check]" >&2; exit 2 ;;
esac
here="$(cd "$(dirname "$0")" && pwd)"

cache="${XDG_CACHE_HOME:-$HOME/.cache}/kelvane/wine32"
# Raise when the layout below changes, so that older set-ups are redone.
layout=2
# The i386 sysroot: what the i386 loader, ntdll and the X11 driver need.
sysroot_packages=(libc6 libgcc-s1 zlib1g libx11-6 libxext6 libxcb1 libxau6 libxdmcp6 libbsd0
  libmd0 libfreetype6 libpng16-16 libbrotli1 libfontconfig1 libexpat1 libxrender1 libxi6
  libxrandr2 libxfixes3 libxcursor1 libxinerama1 libxcomposite1)

step_name=""
fail() {
  echo "wine32 set-up FAILED at step: $step_name${1:+ ($1)}" >&2
  exit 1
}
trap 'fail "command failed: $BASH_COMMAND"' ERR
step() {
  step_name=$1
  echo "== wine32: $step_name"
}

step "find the installed wine64"
version=$(dpkg-query -W -f='${Version}' wine64 2>/dev/null) || fail "wine64 is not installed; run scripts/setup.sh"
[ -x /usr/lib/wine/wine64 ] || fail "/usr/lib/wine/wine64 is missing"
stamp="layout=$layout wine64=$version sysroot=${sysroot_packages[*]}"

# Runs from several work trees may meet here: one sets up, the others wait.
mkdir -p "$(dirname "$cache")"
exec 9>"$cache.lock"
flock 9 || fail "cannot lock $cache.lock"

if [ -f "$cache/stamp" ] && [ "$(cat "$cache/stamp")" = "$stamp" ] \
   && [ -x "$cache/bin/wine32" ] && [ -x "$cache/root/usr/bin/qemu-i386" ]; then
  if [ "$check" = 1 ]; then
    step "self-check of the routes"
    bash "$here/lib/wine32-check.sh" "$cache/bin" "$cache/check-prefix" || fail "a route does not work (above)"
  fi
  echo "== wine32: ready in $cache (wine $version)"
  echo "$cache/bin"
  exit 0
fi

# Built beside the final folder and moved into place only when whole, so a
# half-made set-up is never taken for a ready one.
step "prepare $cache"
work="$cache.new"
rm -rf "$work"
mkdir -p "$work/apt/lists/partial" "$work/apt/archives/partial" "$work/debs" "$work/root"
apt_dir="$work/apt"
cat >"$apt_dir/sources.list" <<'EOF'
deb [signed-by=/usr/share/keyrings/debian-archive-keyring.gpg] http://deb.debian.org/debian bookworm main
deb [signed-by=/usr/share/keyrings/debian-archive-keyring.gpg] http://deb.debian.org/debian bookworm-backports main
EOF
cat >"$apt_dir/apt.conf" <<EOF
Dir::Etc::SourceList "$apt_dir/sources.list";
Dir::Etc::SourceParts "/dev/null";
Dir::State::Lists "$apt_dir/lists";
Dir::Cache "$apt_dir/cache";
Dir::Cache::Archives "$apt_dir/archives";
Dir::Cache::pkgcache "";
Dir::Cache::srcpkgcache "";
APT::Architectures { "amd64"; "i386"; };
APT::Sandbox::User "root";
EOF
export APT_CONFIG="$apt_dir/apt.conf"

step "apt-get update (private lists: bookworm and bookworm-backports, amd64 and i386)"
apt-get update -q </dev/null >"$work/apt-update.log" 2>&1 || fail "see $work/apt-update.log"

step "apt-get download (wine $version for amd64 and i386, qemu-user from bookworm-backports, the i386 sysroot)"
pkgs=("libwine:amd64=$version" "wine64:amd64=$version" "libwine:i386=$version" "wine32:i386=$version"
  libz-mingw-w64 qemu-user/bookworm-backports)
for p in "${sysroot_packages[@]}"; do pkgs+=("$p:i386"); done
(cd "$work/debs" && apt-get download -q "${pkgs[@]}" </dev/null >"$work/apt-download.log" 2>&1) \
  || fail "see $work/apt-download.log"
[ "$(ls "$work/debs" | wc -l)" -eq "${#pkgs[@]}" ] || fail "expected ${#pkgs[@]} packages in $work/debs"

step "dpkg -x into the cache"
root="$work/root"
for deb in "$work/debs"/*.deb; do
  dpkg -x "$deb" "$root" || fail "dpkg -x $(basename "$deb")"
done
# Only the i386 emulator is used; the others are 350 MB.
find "$root/usr/bin" -name 'qemu-*' ! -name qemu-i386 -delete
rm -rf "$root/usr/share/doc" "$work/apt/archives" "$work/debs"

step "check the emulator"
"$root/usr/bin/qemu-i386" --version </dev/null >"$work/qemu-version.txt" 2>&1 || fail "qemu-i386 does not run"
grep -q 'version 1[0-9]\.' "$work/qemu-version.txt" \
  || fail "qemu-i386 is older than 10: $(head -1 "$work/qemu-version.txt"); bookworm's 7.2 takes a minute per process"

step "i386 sysroot ld.so.cache"
# Without a cache of its own the i386 loader would take the host's /lib32.
printf '/lib/i386-linux-gnu\n/usr/lib/i386-linux-gnu\n' >"$root/etc/ld.so.conf"
rm -rf "$root/etc/ld.so.conf.d"
ldconfig -r "$root" </dev/null >"$work/ldconfig.log" 2>&1 || fail "see $work/ldconfig.log"
[ -s "$root/etc/ld.so.cache" ] || fail "ldconfig wrote no cache"

step "zlib1.dll as a Wine builtin"
# As Debian's libwine maintainer script does: Wine loads zlib1.dll only when
# it carries the builtin stamp (the 32 bytes at offset 64).
for lib in x86_64-linux-gnu i386-linux-gnu; do
  for arch in x86_64 i386; do
    mingw=$arch; [ "$arch" = i386 ] && mingw=i686
    in="$root/usr/$mingw-w64-mingw32/lib/zlib1.dll"
    out="$root/usr/lib/$lib/wine/$arch-windows/zlib1.dll"
    mkdir -p "$(dirname "$out")"
    { head -c 64 "$in"; printf 'Wine builtin DLL'; head -c 16 /dev/zero; tail -c +97 "$in"; } >"$out"
    [ "$(stat -c %s "$out")" = "$(stat -c %s "$in")" ] || fail "stamping $out"
  done
done

step "launchers with absolute paths"
# Every start of an i386 program goes through qemu-i386, whatever the host
# can run: the kernel is never handed an i386 ELF, so no binfmt_misc
# handler and no 32-bit support of the kernel is needed. The i386 loader
# (the ELF, wine32 here) lives behind "wine", a script that starts it under
# the emulator with argv[0] set to that script (qemu's -0). Wine's loader
# starts a loader again by argv[0]'s name in its own folder (to re-execute
# itself, and for every 32-bit child of a 32-bit process); a 64-bit process
# finds the 32-bit loader as WINELOADER less its "64", and a 32-bit one the
# 64-bit loader as WINELOADER plus "64". Each of those execs lands on this
# script or on wine64, never on the ELF.
# WINELOADERNOEXEC=1: the loader's first re-execution is there only to go
# through wine-preloader, which Debian's i386 Wine lacks; it would cost a
# second emulated start for nothing.
final_root="$cache/root"
lib="$final_root/usr/lib/wine"
mv "$root/usr/lib/wine/wine" "$root/usr/lib/wine/wine32"
cat >"$root/usr/lib/wine/wine" <<EOF
#!/bin/sh
# Wine's i386 loader under qemu-i386 (scripts/wine32-setup.sh tells why).
export WINELOADERNOEXEC=1
exec "$final_root/usr/bin/qemu-i386" -L "$final_root" -0 "$lib/wine" "$lib/wine32" "\$@"
EOF
chmod 755 "$root/usr/lib/wine/wine"
# bin/wine and bin/wineserver: the system's wine and wineserver, for the
# unpacked Wine. bin/wine32: a 32-bit program started by the i386 loader
# itself, one process start (wine64 starts it through start.exe: two).
# WINELOADER names the loader of the process's own width.
mkdir -p "$work/bin"
launcher() { # NAME LOADER PROGRAM
  cat >"$work/bin/$1" <<EOF
#!/bin/sh
# The unpacked Wine $version, 64-bit natively and 32-bit under qemu-i386.
export WINELOADER="$2"
export WINESERVER="$lib/wineserver64"
exec "$3" "\$@"
EOF
  chmod 755 "$work/bin/$1"
}
launcher wine "$lib/wine64" "$lib/wine64"
launcher wineserver "$lib/wine64" "$lib/wineserver64"
launcher wine32 "$lib/wine" "$lib/wine"

step "move into place"
rm -rf "$cache"
mv "$work" "$cache"

# Stamped only once every route works: a failed check makes the next run
# set up anew.
step "self-check of the routes (a prefix of its own first, about half a minute)"
bash "$here/lib/wine32-check.sh" "$cache/bin" "$cache/check-prefix" || fail "a route does not work (above)"
echo "$stamp" >"$cache/stamp"
echo "== wine32: ready in $cache (wine $version)"
echo "$cache/bin"
