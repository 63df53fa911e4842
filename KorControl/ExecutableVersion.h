#pragma once

#include <QString>

/// The product version an executable file carries, read without running it.
struct ProductVersionRead {
    bool found = false; ///< the file exists and carries a version
    quint32 error = 0; ///< a Windows error from reading a version that exists
    QString text; ///< "3.08.0044": major, minor to 2 digits, build to 4 digits
};

/// Windows: the file's version resource (its fixed part's product version). Elsewhere: the record
/// "KorvanProductVersion=MAJOR.MINOR.BUILD" that the Manager's executable carries as a string.
ProductVersionRead ReadProductVersion(const QString& path);

/// "%1.%2.%3" with the minor number padded to 2 digits and the build to 4.
QString FormatProductVersion(quint32 major, quint32 minor, quint32 build);

/// The executable file of a service's configured command: leading line feeds and quotes and
/// trailing spaces and quotes taken off; a quoted path followed by arguments gives the path.
QString ServiceExecutableFile(const QString& command);
