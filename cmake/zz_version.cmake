# The one version number of every product: the command's --version, both editors' plugins, the
# 32-bit module's version record and the package names. Included before project(), which takes
# it, by the build and by the fuzz targets' build.
set(ZZ_VERSION 1.2.0)
set(ZZ_VERSION_HEADER_TEMPLATE ${CMAKE_CURRENT_LIST_DIR}/zz_version.h.in)

# After project(): the forms the products show it in, and the header zz_version.h that carries
# them, for the target zz_version. The command and the package names show the version as it is
# (1.2.0); the editors' plugins show it as editor filters number their versions, the minor and
# patch numbers run together after the point (1.20); the 32-bit version record has it in four
# parts (1.2.0.0).
macro(zz_add_version_target)
  set(ZZ_EDITOR_VERSION "${PROJECT_VERSION_MAJOR}.${PROJECT_VERSION_MINOR}${PROJECT_VERSION_PATCH}")
  # The information line of both plugins and of the AviUtl2 package.
  set(ZZ_FILTER_INFORMATION "ZarididAZ version ${ZZ_EDITOR_VERSION}")
  configure_file(${ZZ_VERSION_HEADER_TEMPLATE} ${PROJECT_BINARY_DIR}/generated/zz_version.h @ONLY)
  add_library(zz_version INTERFACE)
  target_include_directories(zz_version INTERFACE ${PROJECT_BINARY_DIR}/generated)
endmacro()
