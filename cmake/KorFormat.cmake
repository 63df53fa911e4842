# format: clang-format on the project's sources; format-check: lists the files that differ from
# .clang-format and fails when any does (both through scripts/format.sh).
find_program(KOR_CLANG_FORMAT clang-format)
if(KOR_CLANG_FORMAT)
    set(_kor_format ${CMAKE_COMMAND} -E env CLANG_FORMAT=${KOR_CLANG_FORMAT} ${PROJECT_SOURCE_DIR}/scripts/format.sh)
    add_custom_target(format COMMAND ${_kor_format} WORKING_DIRECTORY ${PROJECT_SOURCE_DIR} USES_TERMINAL VERBATIM)
    add_custom_target(format-check COMMAND ${_kor_format} --check WORKING_DIRECTORY ${PROJECT_SOURCE_DIR}
        USES_TERMINAL VERBATIM)
endif()
