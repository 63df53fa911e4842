#pragma once

#include <QObject>
#include <QSocketNotifier>
#include <QTemporaryDir>

#include <memory>

/// The datagram socket through which a Type=notify service tells that it is ready (systemd's
/// NOTIFY_SOCKET protocol: newline-separated assignments such as "READY=1"). It lies in a new
/// directory only this user can enter.
class NotifySocket final : public QObject {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(NotifySocket)

public:
    explicit NotifySocket(QObject* parent = nullptr);
    ~NotifySocket() override;

    /// False when the socket could not be made; the path is then empty.
    bool IsOpen() const { return m_fd >= 0; }
    QString Path() const { return m_path; }

signals:
    /// A message with READY=1 arrived.
    void Ready();

private:
    void OnReadable();

    QTemporaryDir m_dir;
    QString m_path;
    int m_fd = -1;
    std::unique_ptr<QSocketNotifier> m_notifier;
};
