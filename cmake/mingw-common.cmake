# What the two MinGW-w64 cross toolchains share; the toolchain file that includes this sets
# CMAKE_SYSTEM_PROCESSOR, ZZ_MINGW_PREFIX (the target triplet) and ZZ_MINGW_SUFFIX (the thread
# model's suffix of the compiler names, or nothing for the default one).
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_C_COMPILER ${ZZ_MINGW_PREFIX}-gcc${ZZ_MINGW_SUFFIX})
set(CMAKE_CXX_COMPILER ${ZZ_MINGW_PREFIX}-g++${ZZ_MINGW_SUFFIX})
set(CMAKE_RC_COMPILER ${ZZ_MINGW_PREFIX}-windres)
set(CMAKE_FIND_ROOT_PATH /usr/${ZZ_MINGW_PREFIX})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
# Tests of the Windows build run under wine.
set(CMAKE_CROSSCOMPILING_EMULATOR wine)
