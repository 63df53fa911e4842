# Cross-build for 64-bit Windows with MinGW-w64 (posix thread model); the defaults are
# Debian's names and places, each a cache variable for another machine.
# A Qt for MinGW is found when its unpacked directory is given in KOR_QT_MINGW_DIR
# (cache variable or environment variable).
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(KOR_MINGW_C_COMPILER x86_64-w64-mingw32-gcc-posix CACHE STRING "MinGW-w64 C compiler (posix threads)")
set(KOR_MINGW_CXX_COMPILER x86_64-w64-mingw32-g++-posix CACHE STRING "MinGW-w64 C++ compiler (posix threads)")
set(KOR_MINGW_RC_COMPILER x86_64-w64-mingw32-windres CACHE STRING "MinGW-w64 resource compiler")
set(KOR_MINGW_ROOT /usr/x86_64-w64-mingw32 CACHE PATH "MinGW-w64 headers and libraries (the find root)")
set(KOR_WINE /usr/lib/wine/wine64 CACHE FILEPATH "Wine's 64-bit loader, which runs the tests")
set(KOR_WINESERVER /usr/lib/wine/wineserver CACHE FILEPATH "Wine's server, started and ended by the tests")
set(CMAKE_C_COMPILER ${KOR_MINGW_C_COMPILER})
set(CMAKE_CXX_COMPILER ${KOR_MINGW_CXX_COMPILER})
set(CMAKE_RC_COMPILER ${KOR_MINGW_RC_COMPILER})

if(NOT KOR_QT_MINGW_DIR AND DEFINED ENV{KOR_QT_MINGW_DIR})
    set(KOR_QT_MINGW_DIR "$ENV{KOR_QT_MINGW_DIR}")
endif()
set(KOR_QT_MINGW_DIR "${KOR_QT_MINGW_DIR}" CACHE PATH "Unpacked Qt 5.15 for MinGW-w64 (optional)")
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES KOR_QT_MINGW_DIR KOR_MINGW_C_COMPILER KOR_MINGW_CXX_COMPILER
    KOR_MINGW_RC_COMPILER KOR_MINGW_ROOT)

set(CMAKE_FIND_ROOT_PATH ${KOR_MINGW_ROOT})
if(KOR_QT_MINGW_DIR)
    list(APPEND CMAKE_FIND_ROOT_PATH "${KOR_QT_MINGW_DIR}")
endif()
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Tests run under Wine through a small wrapper that sets up a private prefix; it is told
# where Wine and the MinGW runtime are.
set(CMAKE_CROSSCOMPILING_EMULATOR ${CMAKE_COMMAND} -E env KOR_WINE=${KOR_WINE} KOR_WINESERVER=${KOR_WINESERVER}
    KOR_MINGW_CXX_COMPILER=${KOR_MINGW_CXX_COMPILER} KOR_MINGW_ROOT=${KOR_MINGW_ROOT}
    ${CMAKE_CURRENT_LIST_DIR}/../tests/win/wine-run.sh)
