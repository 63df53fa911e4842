# drivemate_add_library(NAME LIBRARY file PACKAGE file [PACKAGE_SIZE_OFFSET n] [DEPENDS targets...])
#   A Drivemate DLL that carries LIBRARY as grddrv.dll (resource 154) and PACKAGE as
#   GrdDriversRU.msi (resource 155), packed at build time by drivemate-pack.
#   PACKAGE_SIZE_OFFSET adds n to the package's unpacked size in its header (tests of a
#   damaged resource).


function(drivemate_add_library name)
    cmake_parse_arguments(D "" "LIBRARY;PACKAGE;PACKAGE_SIZE_OFFSET" "DEPENDS" ${ARGN})
    set(source_dir ${CMAKE_CURRENT_FUNCTION_LIST_DIR}/../drivemate)
    set(out ${CMAKE_CURRENT_BINARY_DIR}/${name}.data)
    set(size_offset)
    if(DEFINED D_PACKAGE_SIZE_OFFSET)
        set(size_offset --size-offset ${D_PACKAGE_SIZE_OFFSET})
    endif()
    add_custom_command(OUTPUT ${out}/grddrv.bin
        COMMAND ${CMAKE_COMMAND} -E make_directory ${out}
        COMMAND ${DRIVEMATE_PACKER} ${D_LIBRARY} ${out}/grddrv.bin
        DEPENDS ${D_LIBRARY} ${D_DEPENDS} drivemate_packer ${DRIVEMATE_PACKER}
        COMMENT "Packing grddrv.dll for ${name}" VERBATIM)
    add_custom_command(OUTPUT ${out}/GrdDriversRU.bin
        COMMAND ${CMAKE_COMMAND} -E make_directory ${out}
        COMMAND ${DRIVEMATE_PACKER} ${D_PACKAGE} ${out}/GrdDriversRU.bin ${size_offset}
        DEPENDS ${D_PACKAGE} ${D_DEPENDS} drivemate_packer ${DRIVEMATE_PACKER}
        COMMENT "Packing GrdDriversRU.msi for ${name}" VERBATIM)
    file(WRITE ${out}/data.rc.in
        "154 100 \"${out}/grddrv.bin\"\n155 100 \"${out}/GrdDriversRU.bin\"\n")
    configure_file(${out}/data.rc.in ${out}/data.rc COPYONLY)
    set_source_files_properties(${out}/data.rc PROPERTIES
        OBJECT_DEPENDS "${out}/grddrv.bin;${out}/GrdDriversRU.bin")

    add_library(${name} SHARED ${source_dir}/Exports.cpp ${source_dir}/drivemate.def
        ${source_dir}/drivemate.rc ${out}/data.rc)
    target_link_libraries(${name} PRIVATE drivemate_core kor_compile_options)
    set_target_properties(${name} PROPERTIES PREFIX "")
    if(MINGW)
        # One self-contained file: the installer loads it alone. Release builds drop the
        # debugging sections that the static libraries bring along.
        target_link_options(${name} PRIVATE -static $<$<OR:$<CONFIG:Release>,$<CONFIG:MinSizeRel>>:-s>)
    endif()
endfunction()
