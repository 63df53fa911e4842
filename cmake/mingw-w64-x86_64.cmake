# Cross-build for 64-bit Windows with Debian's MinGW-w64 (posix thread model).
# A Qt for MinGW is found when its unpacked directory is given in KOR_QT_MINGW_DIR
# (cache variable or environment variable).
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(_triple x86_64-w64-mingw32)

set(CMAKE_C_COMPILER ${_triple}-gcc-posix)
set(CMAKE_CXX_COMPILER ${_triple}-g++-posix)
set(CMAKE_RC_COMPILER ${_triple}-windres)

if(NOT KOR_QT_MINGW_DIR AND DEFINED ENV{KOR_QT_MINGW_DIR})
    set(KOR_QT_MINGW_DIR "$ENV{KOR_QT_MINGW_DIR}")
endif()
set(KOR_QT_MINGW_DIR "${KOR_QT_MINGW_DIR}" CACHE PATH "Unpacked Qt 5.15 for MinGW-w64 (optional)")
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES KOR_QT_MINGW_DIR)

set(CMAKE_FIND_ROOT_PATH /usr/${_triple})
if(KOR_QT_MINGW_DIR)
    list(APPEND CMAKE_FIND_ROOT_PATH "${KOR_QT_MINGW_DIR}")
endif()
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Tests run under Wine through a small wrapper that sets up a private prefix.
set(CMAKE_CROSSCOMPILING_EMULATOR ${CMAKE_CURRENT_LIST_DIR}/../tests/win/wine-run.sh)
