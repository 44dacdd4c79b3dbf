#!/usr/bin/env bash
# The Wine session of a test's slot. scripts/test.sh runs the Wine tests
# several at a time, each in a slot of its own: a prefix (its registry and
# files), a wineserver and an Xvfb display. CTest hands a test its slot
# (the test's RESOURCE_GROUPS "wine", the slots of the resource file
# test.sh gives ctest) as
# CTEST_RESOURCE_GROUP_0_WINE="id:N,slots:1"; the session of slot N left
# its WINEPREFIX and DISPLAY in $KV_WINE_SLOTS_DIR/N.env.
#
#   . scripts/lib/wine-slot.sh; kv_wine_slot    takes the test's slot, if any
#   bash scripts/lib/wine-slot.sh COMMAND...    runs COMMAND in it
#
# Outside such a run (no slot handed, or no slots) the session stays the
# caller's.
kv_wine_slot() {
  local id
  [ -n "${CTEST_RESOURCE_GROUP_0_WINE:-}" ] && [ -n "${KV_WINE_SLOTS_DIR:-}" ] || return 0
  id=${CTEST_RESOURCE_GROUP_0_WINE#id:}
  id=${id%%,*}
  if [ ! -f "$KV_WINE_SLOTS_DIR/$id.env" ]; then
    echo "wine-slot.sh: no session for slot $id in $KV_WINE_SLOTS_DIR" >&2
    return 1
  fi
  . "$KV_WINE_SLOTS_DIR/$id.env"
}

if [ "${BASH_SOURCE[0]}" = "$0" ]; then
  kv_wine_slot || exit 2
  exec "$@"
fi
