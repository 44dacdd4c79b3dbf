# Builds the native kvnupd that the cross builds use to append the shipped
# trailer, configuring its build folder first when it has none.
#   cmake -DSOURCE=<source dir> -DBINARY=<native build dir> -P native-tool.cmake
if(NOT EXISTS "${BINARY}/CMakeCache.txt")
  execute_process(COMMAND ${CMAKE_COMMAND} -S "${SOURCE}" -B "${BINARY}" -DCMAKE_BUILD_TYPE=RelWithDebInfo
                  RESULT_VARIABLE failed OUTPUT_QUIET)
  if(failed)
    message(FATAL_ERROR "configuring the native build in ${BINARY} failed")
  endif()
endif()
execute_process(COMMAND ${CMAKE_COMMAND} --build "${BINARY}" --target kvnupd
                RESULT_VARIABLE failed OUTPUT_QUIET)
if(failed)
  message(FATAL_ERROR "building the native kvnupd in ${BINARY} failed")
endif()
