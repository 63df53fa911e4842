# The Windows installer packages, made with wixl from the deployment folder (KorDeploy):
#   installer_package       ${CMAKE_BINARY_DIR}/Korvan-<version>.msi, carrying drivemate.dll
#                           (only when drivemate.dll is built, with the vendor's files)
#   installer_test_package  ${CMAKE_BINARY_DIR}/installer/Korvan-<version>-test.msi, carrying
#                           drivemate-test.dll with the stand-in vendor library (with the tests)
#   installer_next_test_package  ${CMAKE_BINARY_DIR}/installer/Korvan-<version + 1>-test.msi, the
#                           same with the next patch version: the upgrade's test
# wixl needs every file named, so the package source is written from the folder's contents when
# the package is made: resources/installer/Korvan.wxs.in with the folder's directories and one
# component per file. The folder's stand-in Manager (manager-sim.exe, which can install and remove
# a service named as the real Manager's) and drivemate.dll (the package carries it as its custom
# actions' library) are not installed.
#
# Run as a script (cmake -P) with KOR_INSTALLER_DEPLOY_DIR, KOR_INSTALLER_TEMPLATE,
# KOR_INSTALLER_VERSION, KOR_INSTALLER_VERSION_TEXT, KOR_INSTALLER_DRIVEMATE, KOR_INSTALLER_WIXL
# KOR_INSTALLER_MSIBUILD and KOR_INSTALLER_OUTPUT, it writes the source beside the output and makes the package.

if(CMAKE_SCRIPT_MODE_FILE)
    cmake_minimum_required(VERSION 3.16)
endif()

# A stable identifier for a path inside the folder, valid as a wixl Id.
function(kor_installer_id prefix path out)
    string(MD5 hash "${path}")
    string(SUBSTRING "${hash}" 0 12 hash)
    string(MAKE_C_IDENTIFIER "${path}" name)
    string(SUBSTRING "${name}" 0 40 name)
    set(${out} "${prefix}_${name}_${hash}" PARENT_SCOPE)
endfunction()

function(kor_installer_xml_escape text out)
    string(REPLACE "&" "&amp;" text "${text}")
    string(REPLACE "<" "&lt;" text "${text}")
    string(REPLACE ">" "&gt;" text "${text}")
    string(REPLACE "\"" "&quot;" text "${text}")
    set(${out} "${text}" PARENT_SCOPE)
endfunction()

# Appends to `tree` and `refs` the XML for the folder's directory `relative` ("" for the top),
# at the given indentation.
function(kor_installer_directory relative indent)
    set(here ${KOR_INSTALLER_DEPLOY_DIR})
    if(relative)
        set(here ${KOR_INSTALLER_DEPLOY_DIR}/${relative})
    endif()
    file(GLOB entries LIST_DIRECTORIES true RELATIVE ${here} ${here}/*)
    list(SORT entries)
    foreach(entry IN LISTS entries)
        set(path ${entry})
        if(relative)
            set(path ${relative}/${entry})
        endif()
        if(path IN_LIST KOR_INSTALLER_LEFT_OUT)
            continue()
        endif()
        kor_installer_xml_escape("${entry}" name)
        if(IS_DIRECTORY ${here}/${entry})
            kor_installer_id(D "${path}" id)
            string(APPEND tree "${indent}<Directory Id=\"${id}\" Name=\"${name}\">\n")
            kor_installer_directory("${path}" "${indent}  ")
            string(APPEND tree "${indent}</Directory>\n")
        else()
            kor_installer_id(F "${path}" id)
            string(UUID guid NAMESPACE 3C5E1A7B-9D24-4F68-8B0C-2E4A6C8E0F13 NAME "${path}" TYPE SHA1 UPPER)
            # wixl takes sources relative to the directory it runs in (the output's).
            kor_installer_xml_escape("${KOR_INSTALLER_SOURCE_PREFIX}${path}" source)
            string(APPEND tree "${indent}<Component Id=\"${id}\" Guid=\"${guid}\" Win64=\"yes\">\n"
                "${indent}  <File Id=\"${id}\" Name=\"${name}\" Source=\"${source}\" KeyPath=\"yes\"/>\n"
                "${indent}</Component>\n")
            string(APPEND refs "      <ComponentRef Id=\"${id}\"/>\n")
            math(EXPR count "${count} + 1")
        endif()
    endforeach()
    set(tree "${tree}" PARENT_SCOPE)
    set(refs "${refs}" PARENT_SCOPE)
    set(count ${count} PARENT_SCOPE)
endfunction()

# Files of the deployment folder that the package does not install.
set(KOR_INSTALLER_LEFT_OUT manager-sim.exe drivemate.dll)

function(kor_installer_make)
    foreach(input KOR_INSTALLER_DEPLOY_DIR KOR_INSTALLER_TEMPLATE KOR_INSTALLER_VERSION KOR_INSTALLER_VERSION_TEXT
                  KOR_INSTALLER_DRIVEMATE KOR_INSTALLER_WIXL KOR_INSTALLER_MSIBUILD KOR_INSTALLER_OUTPUT)
        if(NOT ${input})
            message(FATAL_ERROR "installer: ${input} is not given")
        endif()
    endforeach()
    if(NOT IS_DIRECTORY ${KOR_INSTALLER_DEPLOY_DIR} OR NOT EXISTS ${KOR_INSTALLER_DEPLOY_DIR}/KorMonitor.exe
       OR NOT EXISTS ${KOR_INSTALLER_DEPLOY_DIR}/KorControl.exe)
        message(FATAL_ERROR "installer: ${KOR_INSTALLER_DEPLOY_DIR} holds no deployment folder")
    endif()
    get_filename_component(output_dir ${KOR_INSTALLER_OUTPUT} DIRECTORY)
    file(RELATIVE_PATH KOR_INSTALLER_SOURCE_PREFIX ${output_dir} ${KOR_INSTALLER_DEPLOY_DIR})
    string(APPEND KOR_INSTALLER_SOURCE_PREFIX "/")
    file(RELATIVE_PATH KOR_INSTALLER_DRIVEMATE ${output_dir} ${KOR_INSTALLER_DRIVEMATE})
    set(tree "")
    set(refs "")
    set(count 0)
    kor_installer_directory("" "            ")
    string(REGEX REPLACE "\n$" "" KOR_INSTALLER_TREE "${tree}")
    string(REGEX REPLACE "\n$" "" KOR_INSTALLER_REFS "${refs}")
    set(KOR_INSTALLER_FILE_COUNT ${count})
    # One product code per version: a rebuild of the same version is the same product.
    string(UUID KOR_INSTALLER_PRODUCT_CODE NAMESPACE 6B1F3C2E-8D47-4A95-B0E3-5C7A9D2F4E61
        NAME "Korvan ${KOR_INSTALLER_VERSION}" TYPE SHA1 UPPER)

    string(REGEX REPLACE "\\.msi$" ".wxs" source ${KOR_INSTALLER_OUTPUT})
    configure_file(${KOR_INSTALLER_TEMPLATE} ${source} @ONLY)
    file(REMOVE ${KOR_INSTALLER_OUTPUT})
    execute_process(COMMAND ${KOR_INSTALLER_WIXL} -a x64 -o ${KOR_INSTALLER_OUTPUT} ${source}
        WORKING_DIRECTORY ${output_dir} RESULT_VARIABLE result)
    if(NOT result EQUAL 0 OR NOT EXISTS ${KOR_INSTALLER_OUTPUT})
        message(FATAL_ERROR "installer: wixl could not make ${KOR_INSTALLER_OUTPUT} from ${source}")
    endif()
    # wixl leaves the database in code page 0 (ASCII) and drops other text. The Russian texts go
    # in afterwards, with the database switched to windows-1251: the shortcuts' names, in the
    # "short|long" form of a file name (the short one 8.3 and ASCII), and the refusal to install
    # over a newer version.
    # A directory of this package's own: two packages may be made at once beside each other.
    set(codepage_dir ${KOR_INSTALLER_OUTPUT}.codepage)
    file(WRITE ${codepage_dir}/_ForceCodepage.idt "\r\n\r\n1251\t_ForceCodepage\r\n")
    set(names "KorMonitorShortcut=KORMON|Монитор защиты Korvan"
        "KorControlShortcut=KORCTL|Управление Менеджером защиты Korvan")
    set(queries)
    foreach(entry IN LISTS names)
        string(REGEX REPLACE "=.*" "" id "${entry}")
        string(REGEX REPLACE "^[^=]*=" "" name "${entry}")
        list(APPEND queries -q "UPDATE `Shortcut` SET `Name`='${name}' WHERE `Shortcut`='${id}'")
    endforeach()
    list(APPEND queries -q "UPDATE `LaunchCondition` SET `Description`='Уже установлена более новая версия \
[ProductName]. Чтобы установить эту версию, сначала удалите установленную.' \
WHERE `Condition`='NOT WIX_DOWNGRADE_DETECTED'")
    execute_process(COMMAND ${KOR_INSTALLER_MSIBUILD} ${KOR_INSTALLER_OUTPUT} -i _ForceCodepage.idt ${queries}
        WORKING_DIRECTORY ${codepage_dir} RESULT_VARIABLE result)
    file(REMOVE_RECURSE ${codepage_dir})
    if(NOT result EQUAL 0)
        file(REMOVE ${KOR_INSTALLER_OUTPUT})
        message(FATAL_ERROR "installer: msibuild could not set the Russian texts in ${KOR_INSTALLER_OUTPUT}")
    endif()
endfunction()

if(CMAKE_SCRIPT_MODE_FILE)
    kor_installer_make()
    return()
endif()

find_program(KOR_WIXL wixl)
find_program(KOR_MSIBUILD msibuild)
if(NOT KOR_WIXL OR NOT KOR_MSIBUILD)
    message(WARNING "wixl or msibuild (Debian packages wixl, msitools) not found: the installer packages are not made")
    return()
endif()

set(KOR_INSTALLER_PACKAGE ${CMAKE_BINARY_DIR}/Korvan-${KOR_VERSION_TEXT}.msi)
set(KOR_INSTALLER_TEST_PACKAGE ${CMAKE_BINARY_DIR}/installer/Korvan-${KOR_VERSION_TEXT}-test.msi)
set(installer_template ${CMAKE_SOURCE_DIR}/resources/installer/Korvan.wxs.in)

# kor_installer_package(target output drivemate [version version_text]): the target that makes
# the package `output` carrying the Drivemate library built by the target `drivemate`, of the
# project's version or the one given.
set(KOR_INSTALLER_SCRIPT ${CMAKE_CURRENT_LIST_FILE})
function(kor_installer_package target output drivemate)
    set(version ${PROJECT_VERSION})
    set(version_text ${KOR_VERSION_TEXT})
    if(ARGC GREATER 4)
        set(version ${ARGV3})
        set(version_text ${ARGV4})
    endif()
    add_custom_command(OUTPUT ${output}
        COMMAND ${CMAKE_COMMAND} -DKOR_INSTALLER_DEPLOY_DIR=${KOR_DEPLOY_DIR}
            -DKOR_INSTALLER_TEMPLATE=${installer_template}
            -DKOR_INSTALLER_VERSION=${version} -DKOR_INSTALLER_VERSION_TEXT=${version_text}
            -DKOR_INSTALLER_DRIVEMATE=$<TARGET_FILE:${drivemate}> -DKOR_INSTALLER_WIXL=${KOR_WIXL}
            -DKOR_INSTALLER_MSIBUILD=${KOR_MSIBUILD}
            -DKOR_INSTALLER_OUTPUT=${output} -P ${KOR_INSTALLER_SCRIPT}
        DEPENDS ${CMAKE_BINARY_DIR}/deploy.stamp deploy ${drivemate} $<TARGET_FILE:${drivemate}>
            ${installer_template} ${KOR_INSTALLER_SCRIPT}
        COMMENT "Making the installer package ${output}"
        VERBATIM)
    add_custom_target(${target} ALL DEPENDS ${output})
endfunction()

if(TARGET drivemate)
    kor_installer_package(installer_package ${KOR_INSTALLER_PACKAGE} drivemate)
else()
    message(WARNING "drivemate.dll is not built (no DRIVEMATE_VENDOR_DIR), so the installer package "
        "${KOR_INSTALLER_PACKAGE} is not made; only the test package ${KOR_INSTALLER_TEST_PACKAGE}, "
        "which carries drivemate-test.dll and the stand-in vendor library, is made with the tests")
endif()
if(KOR_BUILD_TESTS)
    # drivemate-test is defined with the tests (tests/drivemate).
    kor_installer_package(installer_test_package ${KOR_INSTALLER_TEST_PACKAGE} drivemate-test)
    math(EXPR next_patch "${PROJECT_VERSION_PATCH} + 1")
    set(next_version ${PROJECT_VERSION_MAJOR}.${PROJECT_VERSION_MINOR}.${next_patch})
    string(REGEX REPLACE "[0-9]+$" "" next_text "${KOR_VERSION_TEXT}")
    string(LENGTH "${next_patch}" length)
    while(length LESS 4)
        string(PREPEND next_patch 0)
        math(EXPR length "${length} + 1")
    endwhile()
    set(KOR_INSTALLER_NEXT_TEST_PACKAGE ${CMAKE_BINARY_DIR}/installer/Korvan-${next_text}${next_patch}-test.msi)
    kor_installer_package(installer_next_test_package ${KOR_INSTALLER_NEXT_TEST_PACKAGE} drivemate-test
        ${next_version} ${next_text}${next_patch})
endif()
