# Cross toolchain for the 64-bit AviUtl2 plugin: MinGW-w64 targeting x86-64, in its POSIX thread
# model, whose standard library has the std::thread and atomic waits of the worker pool.
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(ZZ_MINGW_PREFIX x86_64-w64-mingw32)
set(ZZ_MINGW_SUFFIX -posix)
include(${CMAKE_CURRENT_LIST_DIR}/mingw-common.cmake)
