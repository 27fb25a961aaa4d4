# The step of zz_preset_build (zz_preset_build.cmake):
#   cmake -DSOURCE=dir -DPRESET=name -DVARIABLE=name -DDIR=dir -DTARGETS=a;b
#         -P zz_preset_build_step.cmake
if(NOT EXISTS ${DIR}/CMakeCache.txt)
  message(STATUS "Configuring the ${PRESET} preset in ${DIR}")
  execute_process(COMMAND ${CMAKE_COMMAND} -S ${SOURCE} -B ${DIR} --preset ${PRESET}
                  COMMAND_ERROR_IS_FATAL ANY)
endif()
# A build of other sources (another checkout's) would compare this build with something else.
file(STRINGS ${DIR}/CMakeCache.txt home REGEX "^CMAKE_HOME_DIRECTORY:INTERNAL=")
string(REPLACE "CMAKE_HOME_DIRECTORY:INTERNAL=" "" home "${home}")
file(REAL_PATH "${home}" home)
file(REAL_PATH "${SOURCE}" source)
if(NOT home STREQUAL source)
  message(FATAL_ERROR "${DIR} is a build of ${home}, not of ${source}: set ${VARIABLE} to a "
                      "${PRESET} build of these sources, or to a folder where none is yet")
endif()
execute_process(COMMAND ${CMAKE_COMMAND} --build ${DIR} --target ${TARGETS}
                COMMAND_ERROR_IS_FATAL ANY)
