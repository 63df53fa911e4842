# The Windows deliverables ready to copy to a machine without Qt or MinGW:
#   korvan_help  the compiled help ${CMAKE_BINARY_DIR}/help/Korvan.chm, from resources/help
#   deploy       the folder ${CMAKE_BINARY_DIR}/deploy: the programs, the Qt and MinGW DLLs they
#                import, the Qt plugins they load (platforms/, imageformats/ for the .ico icons,
#                styles/, sqldrivers/ for the history file), Qt's Russian translation (translations/) and Korvan.chm
# The folder refers to nothing on the build machine: Qt finds its plugins beside the programs.
#
# Run as a script (cmake -P) with KOR_DEPLOY_INPUTS, it fills the folder; see kor_deploy_fill().

if(CMAKE_SCRIPT_MODE_FILE)
    cmake_minimum_required(VERSION 3.16)
endif()

# Fills KOR_DEPLOY_DIR from the inputs file written at generation time: the programs and every DLL
# that one of them, or a plugin, imports from the search directories, followed from DLL to DLL.
# DLLs found in none of them are the system's.
function(kor_deploy_fill)
    include(${KOR_DEPLOY_INPUTS})
    file(REMOVE_RECURSE ${KOR_DEPLOY_DIR})
    file(MAKE_DIRECTORY ${KOR_DEPLOY_DIR})

    set(pending)
    foreach(program IN LISTS KOR_DEPLOY_PROGRAMS)
        file(COPY ${program} DESTINATION ${KOR_DEPLOY_DIR})
        list(APPEND pending ${program})
    endforeach()
    foreach(plugin IN LISTS KOR_DEPLOY_PLUGINS)
        # "platforms/qwindows.dll": from the Qt plugin directory into the same subdirectory.
        get_filename_component(subdir ${plugin} DIRECTORY)
        file(COPY ${KOR_DEPLOY_QT_PLUGINS}/${plugin} DESTINATION ${KOR_DEPLOY_DIR}/${subdir})
        list(APPEND pending ${KOR_DEPLOY_QT_PLUGINS}/${plugin})
    endforeach()

    set(copied)
    while(pending)
        list(POP_FRONT pending module)
        execute_process(COMMAND ${KOR_DEPLOY_OBJDUMP} -p ${module} OUTPUT_VARIABLE dump RESULT_VARIABLE result)
        if(NOT result EQUAL 0)
            message(FATAL_ERROR "deploy: ${KOR_DEPLOY_OBJDUMP} cannot read ${module}")
        endif()
        string(REGEX MATCHALL "DLL Name: [^\r\n]+" imports "${dump}")
        foreach(entry IN LISTS imports)
            string(REPLACE "DLL Name: " "" dll "${entry}")
            string(STRIP "${dll}" dll)
            string(TOLOWER "${dll}" key)
            if(key IN_LIST copied)
                continue()
            endif()
            list(APPEND copied ${key})
            foreach(dir IN LISTS KOR_DEPLOY_SEARCH_DIRS)
                if(EXISTS ${dir}/${dll})
                    file(COPY ${dir}/${dll} DESTINATION ${KOR_DEPLOY_DIR})
                    if(KOR_DEPLOY_STRIP)
                        # Debian's MinGW runtime carries its debugging sections (libstdc++ 23 MB).
                        execute_process(COMMAND ${KOR_DEPLOY_STRIP} --strip-debug ${KOR_DEPLOY_DIR}/${dll}
                            RESULT_VARIABLE result)
                        if(NOT result EQUAL 0)
                            message(FATAL_ERROR "deploy: cannot strip ${KOR_DEPLOY_DIR}/${dll}")
                        endif()
                    endif()
                    list(APPEND pending ${dir}/${dll})
                    break()
                endif()
            endforeach()
        endforeach()
    endwhile()

    file(MAKE_DIRECTORY ${KOR_DEPLOY_DIR}/translations)
    foreach(catalogue IN LISTS KOR_DEPLOY_TRANSLATIONS)
        if(NOT EXISTS ${catalogue})
            message(FATAL_ERROR "deploy: ${catalogue} is missing (package qttranslations5-l10n)")
        endif()
        file(COPY ${catalogue} DESTINATION ${KOR_DEPLOY_DIR}/translations)
    endforeach()
    if(KOR_DEPLOY_HELP)
        file(COPY ${KOR_DEPLOY_HELP} DESTINATION ${KOR_DEPLOY_DIR})
    endif()
endfunction()

if(CMAKE_SCRIPT_MODE_FILE)
    kor_deploy_fill()
    return()
endif()

# The help: the project, contents, index and pages are kept in UTF-8 and compiled in the code
# page of the help's language (Russian: windows-1251), from a copy in the build tree. HTML Help
# reads the pages in that code page too: its full-text search compares the words of a page with
# the query in it, and shows the page titles it finds in it. The pages' own declaration of their
# character set is changed with them.
find_program(KOR_CHMCMD chmcmd)
find_program(KOR_ICONV iconv)
find_program(KOR_SED sed)
set(help_source ${CMAKE_SOURCE_DIR}/resources/help)
set(help_stage ${CMAKE_BINARY_DIR}/help/pages)
set(KOR_HELP_FILE ${CMAKE_BINARY_DIR}/help/Korvan.chm)
if(KOR_CHMCMD AND KOR_ICONV AND KOR_SED)
    file(GLOB_RECURSE help_files CONFIGURE_DEPENDS ${help_source}/*)
    file(GLOB help_pages RELATIVE ${help_source} CONFIGURE_DEPENDS ${help_source}/*.htm)
    set(recode)
    foreach(file Korvan.hhp Korvan.hhc Korvan.hhk ${help_pages})
        list(APPEND recode COMMAND ${KOR_ICONV} -f UTF-8 -t WINDOWS-1251 -o ${help_stage}/${file} ${help_source}/${file})
    endforeach()
    foreach(file ${help_pages})
        list(APPEND recode COMMAND ${KOR_SED} -i "s/charset=utf-8/charset=windows-1251/" ${help_stage}/${file})
    endforeach()
    add_custom_command(OUTPUT ${KOR_HELP_FILE}
        COMMAND ${CMAKE_COMMAND} -E remove_directory ${help_stage}
        COMMAND ${CMAKE_COMMAND} -E copy_directory ${help_source} ${help_stage}
        ${recode}
        COMMAND ${CMAKE_COMMAND} -E chdir ${help_stage} ${KOR_CHMCMD} --verbosity 1 Korvan.hhp
        COMMAND ${CMAKE_COMMAND} -E copy ${help_stage}/Korvan.chm ${KOR_HELP_FILE}
        DEPENDS ${help_files}
        COMMENT "Compiling the help Korvan.chm"
        VERBATIM)
    add_custom_target(korvan_help ALL DEPENDS ${KOR_HELP_FILE})
else()
    message(WARNING "chmcmd (package fp-utils), iconv or sed not found: the help Korvan.chm is not built")
    set(KOR_HELP_FILE "")
endif()

# The folder. What goes in is written at generation time (target files are known only then); the
# folder is filled anew whenever a program, the help or this file changes.
set(KOR_DEPLOY_DIR ${CMAKE_BINARY_DIR}/deploy)
set(deploy_programs KorMonitor KorControl korquery manager-sim)
if(TARGET drivemate)
    # Only with the vendor's files (DRIVEMATE_VENDOR_DIR).
    list(APPEND deploy_programs drivemate)
endif()
set(deploy_program_files)
foreach(program IN LISTS deploy_programs)
    list(APPEND deploy_program_files $<TARGET_FILE:${program}>)
endforeach()
set(deploy_translations)
foreach(catalogue IN LISTS KOR_QT_CATALOGUES)
    list(APPEND deploy_translations ${KOR_QT_TRANSLATIONS_DIR}/${catalogue}.qm)
endforeach()
execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-file-name=libstdc++-6.dll
    OUTPUT_VARIABLE mingw_runtime OUTPUT_STRIP_TRAILING_WHITESPACE)
get_filename_component(mingw_runtime_dir ${mingw_runtime} DIRECTORY)
execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-file-name=libwinpthread-1.dll
    OUTPUT_VARIABLE mingw_pthread OUTPUT_STRIP_TRAILING_WHITESPACE)
get_filename_component(mingw_pthread_dir ${mingw_pthread} DIRECTORY)
find_program(KOR_OBJDUMP x86_64-w64-mingw32-objdump)
if(NOT KOR_OBJDUMP)
    set(KOR_OBJDUMP ${CMAKE_OBJDUMP})
endif()
find_program(KOR_STRIP x86_64-w64-mingw32-strip)
if(NOT KOR_STRIP)
    set(KOR_STRIP ${CMAKE_STRIP})
endif()

set(deploy_inputs ${CMAKE_BINARY_DIR}/deploy-inputs.cmake)
file(GENERATE OUTPUT ${deploy_inputs} CONTENT "\
set(KOR_DEPLOY_DIR \"${KOR_DEPLOY_DIR}\")
set(KOR_DEPLOY_PROGRAMS \"${deploy_program_files}\")
set(KOR_DEPLOY_QT_PLUGINS \"${KOR_QT_MINGW_DIR}/plugins\")
set(KOR_DEPLOY_PLUGINS \"platforms/qwindows.dll;imageformats/qico.dll;styles/qwindowsvistastyle.dll;sqldrivers/qsqlite.dll\")
set(KOR_DEPLOY_SEARCH_DIRS \"${KOR_QT_MINGW_DIR}/bin;${mingw_runtime_dir};${mingw_pthread_dir}\")
set(KOR_DEPLOY_OBJDUMP \"${KOR_OBJDUMP}\")
set(KOR_DEPLOY_STRIP \"${KOR_STRIP}\")
set(KOR_DEPLOY_TRANSLATIONS \"${deploy_translations}\")
set(KOR_DEPLOY_HELP \"${KOR_HELP_FILE}\")
")
set(deploy_stamp ${CMAKE_BINARY_DIR}/deploy.stamp)
add_custom_command(OUTPUT ${deploy_stamp}
    COMMAND ${CMAKE_COMMAND} -DKOR_DEPLOY_INPUTS=${deploy_inputs} -P ${CMAKE_CURRENT_LIST_FILE}
    COMMAND ${CMAKE_COMMAND} -E touch ${deploy_stamp}
    DEPENDS ${deploy_programs} ${deploy_program_files} ${KOR_HELP_FILE} ${deploy_inputs} ${CMAKE_CURRENT_LIST_FILE}
    COMMENT "Assembling the deployment folder ${KOR_DEPLOY_DIR}"
    VERBATIM)
add_custom_target(deploy ALL DEPENDS ${deploy_stamp})
