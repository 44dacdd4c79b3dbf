# Builds the i686 release image and the 32-bit test helpers in the i686
# build folder, configuring it first when it has none, and copies them where
# the x86_64 test program finds them.
#   cmake -DSOURCE=<source dir> -DBINARY=<i686 build dir> -DDEST=<folder> -P i686-images.cmake
if(NOT EXISTS "${BINARY}/CMakeCache.txt")
  execute_process(COMMAND ${CMAKE_COMMAND} -S "${SOURCE}" -B "${BINARY}"
                          -DCMAKE_TOOLCHAIN_FILE=${SOURCE}/cmake/toolchain-i686-w64-mingw32.cmake
                          -DCMAKE_BUILD_TYPE=MinSizeRel
                  RESULT_VARIABLE failed OUTPUT_QUIET)
  if(failed)
    message(FATAL_ERROR "configuring the i686 build in ${BINARY} failed")
  endif()
endif()
execute_process(COMMAND ${CMAKE_COMMAND} --build "${BINARY}" --target shipped_update stage_probe zipdll
                RESULT_VARIABLE failed OUTPUT_VARIABLE out ERROR_VARIABLE out)
if(failed)
  message(FATAL_ERROR "building the i686 image and helpers in ${BINARY} failed:\n${out}")
endif()
file(MAKE_DIRECTORY "${DEST}")
foreach(name update-bare.exe update.exe stage_probe.exe zipdll-test.dll)
  if(NOT EXISTS "${BINARY}/bin/${name}")
    message(FATAL_ERROR "the i686 build has no bin/${name}")
  endif()
  file(COPY_FILE "${BINARY}/bin/${name}" "${DEST}/${name}" ONLY_IF_DIFFERENT)
endforeach()
