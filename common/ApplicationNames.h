#pragma once

#include <QString>

/// The Korvan desktop programs that carry the product's names.
enum class KorvanProgram { Monitor, Control };

/// A program's names as Qt knows them: settings without names of their own (the window
/// layouts) are stored under the organisation and the application, and every message box is
/// titled with the application's name.
struct ApplicationNames {
    QString organization;
    QString domain;
    QString application;
};

ApplicationNames NamesOf(KorvanProgram program);

/// Gives the running application the program's names: its main function, and every test,
/// benchmark and tool that stands for it, before the first setting is read.
void NameApplication(KorvanProgram program);
