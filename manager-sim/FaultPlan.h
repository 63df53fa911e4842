#pragma once

#include <QString>
#include <QStringList>

#include <optional>

/// Misbehaviour the stand-in Manager shows on request, for tests.
struct FaultPlan {
    int replyDelayMs = 0; ///< delay=MS: wait before each reply
    bool hang = false; ///< hang: accept and read requests, never answer nor close
    bool closeWithoutReply = false; ///< close: close the connection without a reply
    bool truncateHeader = false; ///< truncate-header: half a header, then close
    bool truncatePayload = false; ///< truncate-payload: the header, half the payload, close
    bool badMagic = false; ///< bad-magic: "KOX" instead of "KOR"
    bool oversize = false; ///< oversize: a payload length over the limit
    bool zeroIdentity = false; ///< zero-identity: all-zero identity in replies
    int changeIdentityAfter = 0; ///< change-identity=N: a new identity after N replies
    bool badHello = false; ///< bad-hello: the hello's marker bytes swapped
    bool muteSearch = false; ///< mute-search: search datagrams go unanswered
    quint32 bareContainers = 0; ///< bare-containers=N: the payload is N empty client containers

    // The shared block.
    std::optional<quint32> blockFormat; ///< block-format=N: format version N
    std::optional<quint16> blockMarker; ///< block-marker=N: marker N
    std::optional<quint32> blockUsedLength; ///< block-used-length=N: used-length field N
    QStringList blockMissing; ///< block-missing=NAME: value left out
    QStringList blockTooLong; ///< block-too-long=NAME: value one byte too long, last

    // The service (--service).
    int serviceStartDelayMs = 0; ///< service-start-delay=MS: start pending MS milliseconds longer
    bool serviceStartFails = false; ///< service-start-fails: the start ends in the stopped state
    bool serviceStopHang = false; ///< service-stop-hang: a stop stays pending until the process is ended

    /// Adds one "KIND[=VALUE]"; false with `error` set when it is not understood.
    bool Add(const QString& text, QString* error);
    static QStringList Kinds();
    /// The kinds with what each does, for the program's help.
    static QString Help();
};
