#pragma once

#include <QString>

/// One argument written into a Windows command line so that the C runtime's parser (and Wine's)
/// splits it out again unchanged: quoted when it is empty or holds spaces or quotes, with the
/// backslashes before a quote doubled and the quote escaped.
QString QuotedArgument(const QString& argument);
