# Sourced, not run: prepares Wine for the project's runs.
#   kv_wine_start PREFIX   the 32-bit Wine (scripts/wine32-setup.sh, once),
#                          a display (Xvfb unless DISPLAY is set), the prefix
#                          (made once by that Wine, about a minute), window
#                          management off, a persistent wineserver and a
#                          running desktop process
#   kv_wine_stop           ends the server, its processes and the display
#                          this shell started
#   kv_wine_copy_prefix TEMPLATE PREFIX
#                          a prefix of its own from a stopped one, cheaply
# Every Wine process started here has its standard streams on /dev/null or
# a file: Wine's helpers (wineserver, explorer, services) live on after the
# program that started them and keep any pipe they inherit open, and a
# caller waiting for that pipe to close would wait forever.
KV_SCRIPTS_DIR="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"

# PIDs of the processes of this prefix's Wine session whose command line
# contains $1 (all of them when empty).
# One grep reads every process's environment: two commands per process
# took seconds a call on a busy machine, and the start-up waits call it
# again and again.
kv_wine_pids() {
  local f p cmd
  for f in $(grep -lzxF -- "WINEPREFIX=${WINEPREFIX:-}" /proc/[0-9]*/environ 2>/dev/null); do
    p=${f#/proc/}
    p=${p%/environ}
    cmd=$(tr '\0' ' ' 2>/dev/null <"/proc/$p/cmdline") || continue
    case "$cmd" in *"$1"*) echo "$p" ;; esac
  done
}

kv_wine_start() {
  local out bin
  out=$(bash "$KV_SCRIPTS_DIR/wine32-setup.sh") || {
    echo "$out"
    echo "kv_wine_start: the 32-bit Wine set-up failed (see above)" >&2
    return 1
  }
  bin=${out##*$'\n'}
  case ":$PATH:" in *":$bin:"*) ;; *) export PATH="$bin:$PATH" ;; esac
  export KV_WINE32_BIN="$bin"
  export WINEPREFIX="$1" WINEARCH=win64 WINEDEBUG="${WINEDEBUG:--all}" WINEDLLOVERRIDES="mscoree,mshtml="
  KV_XVFB_PID=""
  # A prefix made by the system's wine64 alone has an empty syswow64, and
  # updating it does not fill it: such a prefix has to be made anew.
  if [ -f "$WINEPREFIX/system.reg" ] && [ ! -f "$WINEPREFIX/drive_c/windows/syswow64/kernel32.dll" ]; then
    echo "kv_wine_start: the prefix $WINEPREFIX was made without 32-bit support;" \
         "remove it (rm -rf '$WINEPREFIX') and start again" >&2
    return 1
  fi
  # A server left from another session keeps the display it started with;
  # windows of this session would then go to a display that may be gone.
  wineserver -k </dev/null >/dev/null 2>&1 || true
  if [ -z "${DISPLAY:-}" ]; then
    # Xvfb takes the first free display and names it (-displayfd) once it
    # accepts clients: sessions started side by side, from this work tree
    # or another, never meet on one display.
    local shown i
    shown=$(mktemp "${TMPDIR:-/tmp}/kelvane-display.XXXXXX")
    Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp 3>"$shown" </dev/null >/dev/null 2>&1 &
    KV_XVFB_PID=$!
    for i in $(seq 100); do [ -s "$shown" ] && break; sleep 0.1; done
    export DISPLAY=":$(head -n 1 "$shown")"
    rm -f "$shown"
    if [ "$DISPLAY" = ":" ]; then
      echo "kv_wine_start: Xvfb did not start" >&2
      return 1
    fi
  fi
  if [ ! -f "$WINEPREFIX/system.reg" ]; then
    echo "== making the Wine prefix $WINEPREFIX (about a minute)"
    mkdir -p "$WINEPREFIX"
    wine wineboot -i </dev/null >/dev/null 2>&1
    wineserver -w </dev/null >/dev/null 2>&1
  fi
  if [ ! -f "$WINEPREFIX/drive_c/windows/syswow64/kernel32.dll" ]; then
    echo "kv_wine_start: the prefix $WINEPREFIX has no 32-bit system folder" >&2
    return 1
  fi
  # Wine's own fonts (MS Sans Serif of the wait window, Tahoma of message
  # boxes, Marlett of the caption buttons) come in Debian's fonts-wine, in a
  # folder the unpacked Wine does not look in; in the prefix's Fonts folder
  # every process finds them. Without them dialogs fall back to other fonts
  # and a caption's close button shows the letter "r".
  if [ -d /usr/share/wine/fonts ]; then
    cp -n /usr/share/wine/fonts/* "$WINEPREFIX/drive_c/windows/Fonts/" 2>/dev/null || true
  fi
  wineserver -p </dev/null >/dev/null 2>&1 || true
  # Without a window manager, closing a window costs Wine 2 s unless it
  # manages the windows itself.
  wine reg add 'HKCU\Software\Wine\X11 Driver' /v Managed /d N /f </dev/null >/dev/null 2>&1
  wine cmd /c exit </dev/null >/dev/null 2>&1
  # Wine ends its desktop process shortly after the last program on the
  # desktop; every GUI program after that would start it anew, 1.3 s each,
  # and with that program's streams. A cmd.exe waiting on a pipe that never
  # closes stays on the desktop and keeps it running.
  rm -f "$WINEPREFIX/.keepalive"
  mkfifo "$WINEPREFIX/.keepalive"
  exec {KV_KEEPALIVE_FD}<>"$WINEPREFIX/.keepalive"
  wine cmd <&"$KV_KEEPALIVE_FD" >/dev/null 2>&1 &
  # The desktop process (explorer.exe /desktop) is started here, with its
  # streams on /dev/null; left to the first GUI program, it would inherit
  # that program's output pipe and hold it open for good.
  local tries
  for tries in $(seq 50); do
    [ -n "$(kv_wine_pids 'cmd.exe')" ] && break
    sleep 0.1
  done
  local attempt
  for attempt in 1 2 3; do
    wine explorer.exe /desktop </dev/null >/dev/null 2>&1 &
    for tries in $(seq 25); do
      [ -n "$(kv_wine_pids 'explorer.exe /desktop')" ] && return 0
      sleep 0.2
    done
  done
  echo "kv_wine_start: the desktop process did not start" >&2
  return 1
}

# Hard links for what Wine only reads; real copies of the registry files
# and of the files Wine may rewrite in place, so that the template stays
# as it was. Where links cannot be made (another file system), a copy.
kv_wine_copy_prefix() {
  cp -al "$1" "$2" 2>/dev/null || { rm -rf "$2"; cp -a "$1" "$2"; }
  local f
  for f in "$2"/*.reg "$2"/drive_c/windows/*.ini "$2/.update-timestamp"; do
    [ ! -e "$f" ] || cp --remove-destination "$1/${f#"$2"/}" "$f"
  done
}

kv_wine_stop() {
  [ -n "${WINEPREFIX:-}" ] || return 0
  wineserver -k </dev/null >/dev/null 2>&1 || true
  # SIGTERM to the server leaves its client processes alive: end them by PID.
  local pid
  for pid in $(kv_wine_pids '.exe') $(kv_wine_pids '/lib/wine/'); do
    kill "$pid" 2>/dev/null || true
  done
  if [ -n "${KV_KEEPALIVE_FD:-}" ]; then
    exec {KV_KEEPALIVE_FD}>&-
    KV_KEEPALIVE_FD=""
    rm -f "${WINEPREFIX:-}/.keepalive"
  fi
  if [ -n "${KV_XVFB_PID:-}" ]; then kill "$KV_XVFB_PID" 2>/dev/null || true; fi
}
