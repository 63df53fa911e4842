#include "KorMonitor/net/SocketTypes.h"

#include <cstring>

std::uint32_t HostToNetwork32(std::uint32_t value)
{
    std::uint8_t bytes[4]
        = {std::uint8_t(value >> 24), std::uint8_t(value >> 16), std::uint8_t(value >> 8), std::uint8_t(value)};
    std::uint32_t result;
    std::memcpy(&result, bytes, 4);
    return result;
}

std::uint16_t HostToNetwork16(std::uint16_t value)
{
    std::uint8_t bytes[2] = {std::uint8_t(value >> 8), std::uint8_t(value)};
    std::uint16_t result;
    std::memcpy(&result, bytes, 2);
    return result;
}

std::uint32_t SocketAddressV4::AddressHostOrder() const
{
    return NetworkToHost32(addressNetworkOrder);
}

std::uint16_t SocketAddressV4::PortHostOrder() const
{
    return NetworkToHost16(portNetworkOrder);
}

SocketAddressV4 MakeSocketAddress(std::uint32_t addressHostOrder, std::uint16_t portHostOrder)
{
    SocketAddressV4 address;
    address.addressNetworkOrder = HostToNetwork32(addressHostOrder);
    address.portNetworkOrder = HostToNetwork16(portHostOrder);
    return address;
}

bool LocalAddressRecord::IsIPv4() const
{
    std::uint16_t family;
    std::memcpy(&family, storage.data(), sizeof family);
    return length >= int(sizeof(SocketAddressV4)) && family == kAddressFamilyIPv4;
}

std::uint32_t LocalAddressRecord::IPv4NetworkOrder() const
{
    if (!IsIPv4())
        return 0;
    SocketAddressV4 address;
    std::memcpy(&address, storage.data(), sizeof address);
    return address.addressNetworkOrder;
}
