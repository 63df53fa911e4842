# kor_add_test(NAME SOURCES files... [LIBS libs...] [GTEST] [GUI] [NETNS] [VETH] [LABELS labels...]
#              [NETNS_ARGS options of netns-run.sh...])
#   GTEST  plain C++ test with GoogleTest (otherwise a Qt Test suite)
#   GUI    widgets on the offscreen platform
#   NETNS  runs inside a private network namespace with only loopback
#   VETH   as NETNS, plus two connected interfaces 10.61.1.1/24 and 10.61.2.1/24
#   LABELS parser or soak: also built by the target sanitizer_tests
set(KOR_TEST_SUPPORT_DIR ${CMAKE_CURRENT_LIST_DIR}/../tests/support)

# sanitizer_tests: every test labelled parser or soak with what it needs, the set that
# test.sh builds and runs under the address and undefined-behaviour sanitizers.
add_custom_target(sanitizer_tests)
# kor_add_sanitizer_targets(targets...): targets that a parser or soak test made without
# kor_add_test needs.
function(kor_add_sanitizer_targets)
    add_dependencies(sanitizer_tests ${ARGN})
endfunction()

function(kor_add_test name)
    cmake_parse_arguments(T "GTEST;GUI;NETNS;VETH" "" "SOURCES;LIBS;LABELS;NETNS_ARGS" ${ARGN})
    add_executable(${name} ${T_SOURCES})
    target_link_libraries(${name} PRIVATE kor_options ${T_LIBS})
    if(T_GTEST)
        target_link_libraries(${name} PRIVATE kor_gtest_main)
        set(run_args --gtest_color=no)
    else()
        target_link_libraries(${name} PRIVATE Qt5::Test)
        set(run_args)
        list(APPEND T_LABELS qt)
    endif()

    if(T_GUI AND CMAKE_CROSSCOMPILING)
        # The environment does not reach Qt's platform choice under Wine; the option does.
        list(APPEND run_args -platform offscreen)
    endif()
    set(command $<TARGET_FILE:${name}> ${run_args})
    if(CMAKE_CROSSCOMPILING)
        if(T_GTEST)
            set(command ${CMAKE_CROSSCOMPILING_EMULATOR} ${command})
        else()
            set(command ${CMAKE_CROSSCOMPILING_EMULATOR} --qtest ${command})
        endif()
    endif()
    # Its own HOME, settings, registry file and shared-block name (under Wine the private
    # prefix of wine-run.sh gives the same).
    if(NOT CMAKE_CROSSCOMPILING)
        set(command ${KOR_TEST_SUPPORT_DIR}/private-env.sh ${name} -- ${command})
    endif()
    if(T_VETH)
        set(command ${KOR_TEST_SUPPORT_DIR}/netns-run.sh --veth ${T_NETNS_ARGS} -- ${command})
    elseif(T_NETNS)
        set(command ${KOR_TEST_SUPPORT_DIR}/netns-run.sh ${T_NETNS_ARGS} -- ${command})
    endif()
    add_test(NAME ${name} COMMAND ${command})
    if("parser" IN_LIST T_LABELS OR "soak" IN_LIST T_LABELS)
        kor_add_sanitizer_targets(${name})
    endif()

    set(env)
    if(T_GUI)
        list(APPEND env QT_QPA_PLATFORM=offscreen)
    endif()
    if(CMAKE_CROSSCOMPILING AND KOR_QT_MINGW_DIR)
        list(APPEND env KOR_QT_MINGW_DIR=${KOR_QT_MINGW_DIR})
    endif()
    set_tests_properties(${name} PROPERTIES TIMEOUT 300 ENVIRONMENT "${env}" LABELS "${T_LABELS}")
endfunction()
