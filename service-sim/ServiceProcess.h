#pragma once

#include <QProcess>

/// The main process of a service: in a session of its own, as systemd runs services (a Ctrl+C
/// on the stand-in's terminal reaches only the stand-in, which then stops the service), and
/// ended with SIGTERM should the stand-in die without stopping it.
class ServiceProcess final : public QProcess {
public:
    using QProcess::QProcess;

protected:
    void setupChildProcess() override;
};
