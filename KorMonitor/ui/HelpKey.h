#pragma once

#include <QString>

#include <functional>

class QWidget;

/// Opens `topic` of the help for `window`, which owns the viewer; a failure is told in a
/// warning over that window.
void ShowHelp(QWidget* window, const QString& topic);

/// F1 in `window` (and in its children, but not in windows of its own) opens `topic`.
void InstallHelpKey(QWidget* window, const QString& topic);

/// Where ShowHelp sends topics instead of the viewer, for tests; an empty function restores
/// the viewer.
using HelpOpener = std::function<bool(const QString& topic, QWidget* owner)>;
void SetHelpOpener(HelpOpener opener);
