#pragma once

// The few system calls under the socket layer, one implementation per system.

#include "discovery/SocketTypes.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace socket_platform {

enum class ConnectStart { Connected, InProgress, Failed };

NativeSocket CreateTcp();
NativeSocket CreateUdp();
void Close(NativeSocket socket);
/// Ends the connection first, so that a thread blocked on the socket returns at once.
void ShutdownAndClose(NativeSocket socket);
std::uint32_t LastError();

bool CancelEventSelection(NativeSocket socket);
bool SetNonBlockingMode(NativeSocket socket, bool nonBlocking);
ConnectStart StartConnect(NativeSocket socket, const SocketAddressV4& address);
/// The pending error of a connection attempt (0 when it succeeded).
int PendingError(NativeSocket socket);
/// Polls; the count of ready sockets (-1 on failure) and the events of this one.
int Poll(NativeSocket socket, unsigned events, int timeoutMs, unsigned* occurred);

bool Bind(NativeSocket socket, const LocalAddressRecord& address);
bool EnableBroadcast(NativeSocket socket);
long SendTo(NativeSocket socket, const void* data, std::size_t length, const SocketAddressV4& to);

bool SetTimeout(NativeSocket socket, bool send, int timeoutMs);
long Send(NativeSocket socket, const void* data, std::size_t length);
long Receive(NativeSocket socket, void* buffer, std::size_t length);

std::vector<LocalAddressRecord> QueryLocalAddresses();
/// The peer's socket address into `record` (its family preset to IPv4).
bool GetPeerName(NativeSocket socket, LocalAddressRecord& record);
std::uint16_t AddressFamilyIPv6();
std::vector<SocketAddressV4> ResolveIPv4(const std::string& hostUtf8, const std::string& service);

std::uint32_t StartLibrary();
void EndLibrary();

} // namespace socket_platform
