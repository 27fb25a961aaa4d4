# The packages' zip files, from the built module and plugin and the texts CMake made:
#   cmake -DMODULE=zarididaz.auf -DPLUGIN=zarididaz.auf2 -DTEXTS=dir -DOUT=dir -DVERSION=x.y.z
#         -P make_packages.cmake
if(NOT EXISTS "${MODULE}")
  message(FATAL_ERROR "no 32-bit module at ${MODULE}: the target zz_win32_build makes it")
endif()
file(REMOVE_RECURSE ${OUT})
set(aviutl ${OUT}/stage/aviutl)
set(aviutl2 ${OUT}/stage/aviutl2)
file(COPY ${MODULE} ${TEXTS}/readme.txt DESTINATION ${aviutl})
file(COPY ${PLUGIN} DESTINATION ${aviutl2}/Plugin/zarididaz)
file(COPY ${TEXTS}/English.zarididaz.aul2 DESTINATION ${aviutl2}/Language)
file(COPY ${TEXTS}/package.ini ${TEXTS}/package.txt DESTINATION ${aviutl2})

function(zip archive folder)
  execute_process(COMMAND ${CMAKE_COMMAND} -E tar cf ${archive} --format=zip ${ARGN}
                  WORKING_DIRECTORY ${folder} COMMAND_ERROR_IS_FATAL ANY)
  file(SIZE ${archive} bytes)
  message(STATUS "${archive}: ${bytes} bytes")
endfunction()
zip(${OUT}/zarididaz-${VERSION}-aviutl.zip ${aviutl} zarididaz.auf readme.txt)
zip(${OUT}/zarididaz-${VERSION}.au2pkg.zip ${aviutl2} Plugin Language package.ini package.txt)
file(REMOVE_RECURSE ${OUT}/stage)
