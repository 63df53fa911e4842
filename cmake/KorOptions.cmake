# kor_compile_options: the language level, warnings and defines every target compiles with.
# kor_options: that, plus how the programs link; every target links it, except the DLLs
# that choose their own runtime linking (Drivemate).
add_library(kor_compile_options INTERFACE)
target_compile_features(kor_compile_options INTERFACE cxx_std_17)
# Includes name their folder from the source root ("common/ManagerSettings.h"); generated
# headers come from the build root ("generated/KorVersion.h").
target_include_directories(kor_compile_options INTERFACE ${PROJECT_SOURCE_DIR} ${PROJECT_BINARY_DIR})
set(CMAKE_CXX_EXTENSIONS OFF)
if(MSVC)
    target_compile_options(kor_compile_options INTERFACE /W4 /utf-8)
else()
    target_compile_options(kor_compile_options INTERFACE -Wall -Wextra -Wpedantic)
endif()
target_compile_definitions(kor_compile_options INTERFACE
    QT_NO_CAST_FROM_ASCII QT_NO_CAST_TO_ASCII QT_USE_QSTRINGBUILDER QT_DEPRECATED_WARNINGS)
if(WIN32)
    target_compile_definitions(kor_compile_options INTERFACE
        WIN32_LEAN_AND_MEAN NOMINMAX UNICODE _UNICODE _WIN32_WINNT=0x0601)
endif()
if(KOR_SANITIZE)
    target_compile_options(kor_compile_options INTERFACE -fsanitize=${KOR_SANITIZE} -fno-omit-frame-pointer
        -fno-sanitize-recover=all)
    target_link_options(kor_compile_options INTERFACE -fsanitize=${KOR_SANITIZE})
endif()

add_library(kor_options INTERFACE)
target_link_libraries(kor_options INTERFACE kor_compile_options)
if(MINGW AND NOT KOR_WITH_QT)
    # Self-contained programs: no libgcc, libstdc++ or winpthread DLLs beside them.
    # With Qt, everything shares the runtime DLLs that Qt itself uses.
    target_link_options(kor_options INTERFACE -static-libgcc -static-libstdc++
        -Wl,-Bstatic,--whole-archive -lwinpthread -Wl,--no-whole-archive)
endif()

# Every compile goes through ccache when the machine has it: a second build of the same
# sources, in any build tree, then takes minutes. A launcher given on the command line wins.
option(KOR_USE_CCACHE "Compile through ccache when it is found" ON)
if(KOR_USE_CCACHE AND NOT CMAKE_CXX_COMPILER_LAUNCHER AND NOT CMAKE_C_COMPILER_LAUNCHER)
    find_program(KOR_CCACHE ccache)
    if(KOR_CCACHE)
        set(CMAKE_C_COMPILER_LAUNCHER ${KOR_CCACHE})
        set(CMAKE_CXX_COMPILER_LAUNCHER ${KOR_CCACHE})
    endif()
endif()
