// A Manager's reply to a query as it comes off the connection: the 140-byte header, then
// the payload received through PayloadBuffer (from a local socket pair) and parsed into
// client records; the same bytes are also parsed from a buffer of exactly their size, so
// that the address sanitizer sees any read past the end of a container.

#include "KorMonitor/discovery/CNameInfoGetter.h"
#include "KorMonitor/link/PayloadBuffer.h"
#include "KorMonitor/link/QueryProtocol.h"
#include "fuzz/FuzzCheck.h"

#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <memory>

namespace {

constexpr std::uint32_t kManagerAddress = 0x7F000001;
// A socket pair holds this much without a reader.
constexpr std::size_t kLargestStreamed = 64 * 1024;


void ParseContainers(const std::uint8_t* bytes, std::size_t length)
{
    std::size_t offset = 0;
    while (offset < length) {
        ClientFields fields;
        const long long used = ParseClientContainer(bytes + offset, length - offset, fields);
        if (used < 0)
            break;
        Check(used >= 2 && std::size_t(used) <= length - offset);
        offset += std::size_t(used);
    }
}

// The payload as CNetAgent receives it: announced length, bytes from a socket.
void ReceiveAndParse(const ReplyHeader& reply, const std::uint8_t* stream, std::size_t length)
{
    if (length > kLargestStreamed)
        return;
    int pair[2];
    if (socketpair(AF_UNIX, SOCK_STREAM, 0, pair) != 0)
        std::abort();
    std::size_t sent = 0;
    while (sent < length) {
        const ssize_t count = write(pair[1], stream + sent, length - sent);
        Check(count > 0);
        sent += std::size_t(count);
    }
    shutdown(pair[1], SHUT_WR);
    // Reused from one reply to the next, as an entry's polling thread does.
    static PayloadBuffer payload;
    if (payload.Receive(pair[0], reply.payloadLength)) {
        Check(payload.size() == reply.payloadLength && reply.payloadLength <= length);
        const QVector<CClientRecord> clients = ParseClientList(payload.data(), payload.size(), kManagerAddress);
        Check(std::size_t(clients.size()) <= payload.size() / 2);
    }
    close(pair[0]);
    close(pair[1]);
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    // Client names are never looked up here.
    CNameInfoGetter::instance()->SetResolve(false);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size < kReplyHeaderSize) {
        Check(!CheckReplyHeader(data, size));
        return 0;
    }
    const std::unique_ptr<std::uint8_t[]> header(new std::uint8_t[kReplyHeaderSize]);
    std::memcpy(header.get(), data, kReplyHeaderSize);
    const std::optional<ReplyHeader> reply = CheckReplyHeader(header.get(), kReplyHeaderSize);
    Check(!CheckReplyHeader(data, size) || size == kReplyHeaderSize);

    // The rest of the fuzzer's buffer ends exactly where the input ends.
    const std::uint8_t* rest = data + kReplyHeaderSize;
    const std::size_t restLength = size - kReplyHeaderSize;
    ParseContainers(rest, restLength);
    const QVector<CClientRecord> clients = ParseClientList(rest, restLength, kManagerAddress);
    Check(std::size_t(clients.size()) <= restLength / 2);
    if (reply) {
        Check(reply->payloadLength <= kMaxPayloadLength);
        ReceiveAndParse(*reply, rest, restLength);
    }
    return 0;
}
