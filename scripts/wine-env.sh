# Sourced, not run: prepares Wine for the project's runs.
#   kv_wine_start PREFIX   a display (Xvfb unless DISPLAY is set), the prefix
#                          (made once, ~10 s), window management off, and a
#                          persistent wineserver
#   kv_wine_stop           ends the server and the display this shell started
kv_wine_start() {
  export WINEPREFIX="$1" WINEARCH=win64 WINEDEBUG="${WINEDEBUG:--all}" WINEDLLOVERRIDES="mscoree,mshtml="
  KV_XVFB_PID=""
  # A server left from another session keeps the display it started with;
  # windows of this session would then go to a display that may be gone.
  wineserver -k </dev/null >/dev/null 2>&1 || true
  if [ -z "${DISPLAY:-}" ]; then
    local n=91
    while [ -e "/tmp/.X11-unix/X$n" ] || [ -e "/tmp/.X$n-lock" ]; do n=$((n + 1)); done
    Xvfb ":$n" -screen 0 1024x768x24 -nolisten tcp </dev/null >/dev/null 2>&1 &
    KV_XVFB_PID=$!
    export DISPLAY=":$n"
    local i
    for i in $(seq 50); do [ -e "/tmp/.X11-unix/X$n" ] && break; sleep 0.1; done
  fi
  # Wine's helper processes keep inherited pipes open: every wine call here
  # sends its output to /dev/null or a file.
  if [ ! -f "$WINEPREFIX/system.reg" ]; then
    mkdir -p "$WINEPREFIX"
    wineboot -i </dev/null >/dev/null 2>&1
    wineserver -w
  fi
  wineserver -p </dev/null >/dev/null 2>&1 || true
  # Without a window manager, closing a window costs Wine 2 s unless it
  # manages the windows itself.
  wine reg add 'HKCU\Software\Wine\X11 Driver' /v Managed /d N /f </dev/null >/dev/null 2>&1
  wine cmd /c exit </dev/null >/dev/null 2>&1
  # Wine ends its desktop process (explorer.exe) about a minute after the
  # last program; every GUI program after that starts it anew, 1.3 s each.
  # A cmd.exe waiting on a pipe that never closes keeps it running.
  rm -f "$WINEPREFIX/.keepalive"
  mkfifo "$WINEPREFIX/.keepalive"
  exec {KV_KEEPALIVE_FD}<>"$WINEPREFIX/.keepalive"
  wine cmd <&"$KV_KEEPALIVE_FD" >/dev/null 2>&1 &
}

kv_wine_stop() {
  wineserver -k </dev/null >/dev/null 2>&1 || true
  if [ -n "${KV_KEEPALIVE_FD:-}" ]; then
    exec {KV_KEEPALIVE_FD}>&-
    KV_KEEPALIVE_FD=""
    rm -f "$WINEPREFIX/.keepalive"
  fi
  if [ -n "${KV_XVFB_PID:-}" ]; then kill "$KV_XVFB_PID" 2>/dev/null || true; fi
}
