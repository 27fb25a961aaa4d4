# Cross toolchain for the 32-bit Windows module: MinGW-w64 targeting i686.
set(CMAKE_SYSTEM_PROCESSOR i686)
set(ZZ_MINGW_PREFIX i686-w64-mingw32)
set(ZZ_MINGW_SUFFIX "")
include(${CMAKE_CURRENT_LIST_DIR}/mingw-common.cmake)
