#pragma once

#include <QProcess>

/// A helper program of a test that ends with the test: it gets SIGTERM should the test die
/// without stopping it (a crash, a kill on time-out), so no daemon is left behind.
class TiedProcess final : public QProcess {
public:
    using QProcess::QProcess;

protected:
    void setupChildProcess() override;
};
