# Builds of other presets that a build takes files from: the Windows suites compare with the
# native build (its zz_cases, its zarididaz command), and the editor packages of the win64 build
# take zarididaz.auf from the win32 build. Each such build is a step of the build that needs it,
# so that on a fresh clone `cmake --build --preset win64` makes what it needs, and so that a
# comparison is never made with a build of older sources.
#
#   zz_preset_build(PRESET VARIABLE TARGETS target...)
#
# VARIABLE is a cache path naming the build's folder (build/PRESET, the preset's own, by default);
# a folder not configured yet is configured with the preset. The step brings TARGETS up to date
# on every build (a no-op when nothing changed), as the target zz_PRESET_build.
function(zz_preset_build preset variable)
  cmake_parse_arguments(PARSE_ARGV 2 arg "" "" "TARGETS")
  set(${variable} ${PROJECT_SOURCE_DIR}/build/${preset} CACHE PATH
      "Build of the ${preset} preset this build takes ${arg_TARGETS} from; made up to date by it")
  message(STATUS "Builds the ${preset} preset's ${arg_TARGETS} too, in ${${variable}}")
  add_custom_target(zz_${preset}_build ALL
    COMMAND ${CMAKE_COMMAND} -DSOURCE=${PROJECT_SOURCE_DIR} -DPRESET=${preset}
            -DVARIABLE=${variable} -DDIR=${${variable}} "-DTARGETS=${arg_TARGETS}"
            -P ${PROJECT_SOURCE_DIR}/cmake/zz_preset_build_step.cmake
    COMMENT "The ${preset} build (${${variable}}): ${arg_TARGETS}"
    USES_TERMINAL VERBATIM)
endfunction()
