# Stops a build that needs files another build makes (the native kvnupd,
# the i686 images) when one is missing, and names the command that makes
# them. Presets build one after another; none builds another.
#   cmake "-DFILES=<file>|<file>..." "-DCOMMAND=<command>" -P require-files.cmake
string(REPLACE "|" ";" files "${FILES}")
foreach(file IN LISTS files)
  if(NOT EXISTS "${file}")
    message(FATAL_ERROR "${file} is missing; it comes from another build. Build it first:\n  ${COMMAND}\n"
                        "(bash scripts/test.sh builds every preset in order)")
  endif()
endforeach()
