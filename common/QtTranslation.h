#pragma once

class QTranslator;

/// Loads Qt's own Russian texts (the catalogue "qt_ru.qm" and the module catalogues it names)
/// from the directory "translations" beside the executable into `translator`. False when they
/// are missing or incomplete; installing the translator is the caller's choice.
bool LoadQtTranslation(QTranslator& translator);
