#pragma once

#include <QByteArray>
#include <QStringList>
#include <QVector>

/// A table as a CSV file that Excel opens in its columns under Russian regional settings:
/// UTF-8 with a byte-order mark, fields separated by semicolons, lines by CR LF; a field is
/// quoted when it holds a semicolon, a quote, a line break or spaces at either end. A field
/// that a spreadsheet would take for a formula (it starts with =, +, -, @ or a control
/// character) is kept as text by a leading apostrophe: the texts come from other machines.
QByteArray ClientListCsv(const QStringList& headers, const QVector<QStringList>& rows);
