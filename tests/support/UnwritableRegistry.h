#pragma once

#include <QDir>
#include <QFile>
#include <QString>
#include <QtGlobal>

// While it lives, the registry file cannot be replaced (a directory stands where it was), whoever
// runs the test; afterwards the file is back as it was.
class UnwritableRegistry {
public:
    UnwritableRegistry()
        : m_file(qEnvironmentVariable("KORVAN_REGISTRY_FILE"))
    {
        m_made = !m_file.isEmpty() && QFile::rename(m_file, m_file + QStringLiteral(".kept")) && QDir().mkdir(m_file);
    }
    ~UnwritableRegistry()
    {
        QDir().rmdir(m_file);
        QFile::rename(m_file + QStringLiteral(".kept"), m_file);
    }
    UnwritableRegistry(const UnwritableRegistry&) = delete;
    UnwritableRegistry& operator=(const UnwritableRegistry&) = delete;
    bool Made() const { return m_made; }

private:
    const QString m_file;
    bool m_made = false;
};
