#pragma once

#include "KorControl/ServiceBackend.h"

#include <memory>

/// The local machine's service manager: the Service Control Manager on Windows; elsewhere
/// systemd over D-Bus (the system bus, or the bus DBUS_SYSTEM_BUS_ADDRESS names), where the
/// service "Korvan" is the unit "korvan.service".
std::shared_ptr<ServiceBackend> CreateSystemServiceBackend();
