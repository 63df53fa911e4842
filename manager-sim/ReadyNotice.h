#pragma once

/// Tells a service manager that waits for it (systemd's Type=notify: the datagram socket named
/// by NOTIFY_SOCKET) that the Manager serves and has published its block, or that it is stopping.
/// Nothing happens where no such socket is given (and on Windows, where the service reports its
/// states to the Service Control Manager).
void NotifyReady();
void NotifyStopping();
