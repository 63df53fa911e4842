# kor_deploy_qt_translations(target): after every build, copies Qt's own Russian translation into
# translations/ beside the target's file, where LoadQtTranslation looks for it.
# Debian's qt_ru.qm is only a catalogue that names the module catalogues, and it loads only when
# every one it names lies beside it. The .qm files are the same on every platform: the Windows
# build takes them from here too, unless its Qt for MinGW carries its own (scripts/build-qt-mingw.sh
# puts them in its translations/).
set(default_translations /usr/share/qt5/translations)
if(KOR_QT_MINGW_DIR AND EXISTS ${KOR_QT_MINGW_DIR}/translations/qtbase_ru.qm)
    set(default_translations ${KOR_QT_MINGW_DIR}/translations)
endif()
set(KOR_QT_TRANSLATIONS_DIR ${default_translations} CACHE PATH
    "Qt's translation catalogues (Debian package qttranslations5-l10n)")
set(KOR_QT_CATALOGUES qt_ru qtbase_ru qtscript_ru qtmultimedia_ru qtxmlpatterns_ru)

function(kor_deploy_qt_translations target)
    set(files)
    foreach(catalogue IN LISTS KOR_QT_CATALOGUES)
        set(file ${KOR_QT_TRANSLATIONS_DIR}/${catalogue}.qm)
        if(NOT EXISTS ${file})
            message(WARNING "${file} is missing (package qttranslations5-l10n): ${target} will not build")
        endif()
        list(APPEND files ${file})
    endforeach()
    add_custom_command(TARGET ${target} POST_BUILD
        COMMAND ${CMAKE_COMMAND} -E make_directory $<TARGET_FILE_DIR:${target}>/translations
        COMMAND ${CMAKE_COMMAND} -E copy_if_different ${files} $<TARGET_FILE_DIR:${target}>/translations/
        VERBATIM)
endfunction()
