#include "KorMonitor/discovery/ActiveSearchListener.h"

#include "KorMonitor/net/SocketLayer.h"

void ActiveSearchListener::incomingConnection(qintptr socketDescriptor)
{
    const std::optional<PeerAddressV4> peer = GetPeerAddressV4(NativeSocket(socketDescriptor));
    if (!peer) {
        TrackedSocket unreported {NativeSocket(socketDescriptor)}; // closed here, never reported
        return;
    }
    emit AgentConnected(qlonglong(socketDescriptor), peer->address, peer->port);
}
