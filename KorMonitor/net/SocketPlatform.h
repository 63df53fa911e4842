#pragma once

// The few system calls under the socket layer, one implementation per system.

#include "KorMonitor/net/SocketTypes.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace socket_platform {

enum class ConnectStart { Connected, InProgress, Failed };

NativeSocket CreateTcp();
NativeSocket CreateUdp();
void Close(NativeSocket socket);
/// Ends every call on the socket, now and later, from any thread. True when the handle is
/// closed too (Windows). False on POSIX systems: the handle is left open, to be closed once no
/// thread can use it any more, because a closed number is handed at once to the next
/// descriptor any thread opens, and a thread about to wait on the old number would then wait
/// on that one instead.
bool ShutdownForGood(NativeSocket socket);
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
