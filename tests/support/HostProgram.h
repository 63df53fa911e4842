#pragma once

// A program of the machine the tests run on (dnsmasq, for instance), for test helpers that need
// one. Under Wine it is a Linux program, which a Windows test cannot hold as a process of its own
// (Wine starts it, but returns no handle to it): there it runs under the host's shell, which ends
// it as soon as a file in this process's temporary directory is gone.

#include <QString>
#include <QStringList>

#include <memory>

class HostProgram {
public:
    HostProgram();
    ~HostProgram();
    HostProgram(const HostProgram&) = delete;
    HostProgram& operator=(const HostProgram&) = delete;

    /// Starts `name`, looked up in the host's program directories; false when it could not be
    /// started (under Wine a program that is missing shows only in that it never does its work).
    bool Start(const QString& name, const QStringList& arguments);
    /// Ends it with SIGTERM (or kills it) if it runs; under Wine it may still be ending on return.
    void Stop();

private:
    struct Running;
    std::unique_ptr<Running> m_running;
};
