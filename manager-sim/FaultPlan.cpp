/*
 * Reads fault requests such as "delay=500" one at a time and stores each in the plan's own fields.
 * The table of kinds drives the usage texts, the help and the checks on values, while the chain at
 * the end of Add maps each name to its field. A new kind needs both a table row and a branch
 * there: with the row alone it would be accepted and do nothing. Calls to Add accumulate, so one
 * plan can combine several faults.
 */
#include "manager-sim/FaultPlan.h"

#include "manager-sim/SharedBlockBuilder.h"

#include <algorithm>
#include <limits>

namespace {

// One row per fault. The placeholder decides how Add treats the value, and the maximum is read
// only for kinds that take a number.
struct Kind {
    const char* name;
    const char* placeholder; ///< of the value: "" for none, "NAME" for a value's name, else a number
    quint32 maximum; ///< of a number
    const char* help;
};

// The limit for values that end up in an int field, so that the casts in Add cannot turn a large
// number negative.
constexpr quint32 kIntLimit = quint32(std::numeric_limits<int>::max());
constexpr quint32 kUnsignedLimit = std::numeric_limits<quint32>::max();

// Kinds and Help list the faults in this order. Names must be unique, since the search stops at
// the first match.
const Kind kKinds[] = {
    {"delay", "MS", kIntLimit, "wait MS milliseconds before each reply"},
    {"hang", "", 0, "read each request, then neither answer nor close until the stand-in stops"},
    {"close", "", 0, "close the connection without a reply"},
    {"truncate-header", "", 0, "send half a reply header, then close"},
    {"truncate-payload", "", 0, "send the header and half the payload, then close"},
    {"bad-magic", "", 0, "\"KOX\" instead of \"KOR\" in replies"},
    {"oversize", "", 0, "announce a payload length over the limit"},
    {"zero-identity", "", 0, "an all-zero identity in replies"},
    {"change-identity", "N", kIntLimit, "a new identity (also in the shared block) after N replies"},
    {"bad-hello", "", 0, "the hello's marker bytes swapped"},
    {"mute-search", "", 0, "leave search datagrams unanswered"},
    {"bare-containers", "N", 0x2000000,
        "reply with N empty client containers (2*N bytes, the most clients a payload of that size can carry)"},
    {"block-format", "N", kUnsignedLimit, "the shared block's format version is N (e.g. 3)"},
    {"block-marker", "N", 0xFFFF, "the shared block's marker is N (e.g. 0)"},
    {"block-used-length", "N", kUnsignedLimit, "the shared block's used length is N (e.g. 0)"},
    {"block-missing", "NAME", 0, "the value NAME is left out of the shared block"},
    {"block-too-long", "NAME", 0,
        "the value NAME is one byte longer than its width and the block's last entry (the block then "
        "exceeds 464 bytes)"},
    {"service-start-delay", "MS", kIntLimit, "as a service: stay start pending MS milliseconds before starting"},
    {"service-start-fails", "", 0, "as a service: report stopped instead of running after the start pending state"},
    {"service-stop-hang", "", 0, "as a service: stay stop pending after a stop request until the process is ended"},
};

// Gives the form a user types, "delay=MS" or plain "hang". Help and the error messages share it,
// so they cannot disagree.
QString Usage(const Kind& kind)
{
    const QString placeholder = QString::fromLatin1(kind.placeholder);
    return QString::fromLatin1(kind.name) + (placeholder.isEmpty() ? QString() : QLatin1Char('=') + placeholder);
}

// The match is exact and case-sensitive. The result points into the static table and stays valid;
// it is null for an unknown name.
const Kind* FindKind(const QString& name)
{
    for (const Kind& kind : kKinds) {
        if (name == QLatin1String(kind.name))
            return &kind;
    }
    return nullptr;
}

} // namespace

QStringList FaultPlan::Kinds()
{
    QStringList kinds;
    for (const Kind& kind : kKinds)
        kinds << Usage(kind);
    return kinds;
}

QString FaultPlan::Help()
{
    // The first pass finds the longest usage text so that the second can line up the descriptions
    // behind it.
    int width = 0;
    for (const Kind& kind : kKinds)
        width = std::max(width, Usage(kind).size());
    QString text;
    // A negative field width makes arg pad on the right, which left-aligns the usage column.
    for (const Kind& kind : kKinds)
        text += QStringLiteral("  %1  %2\n").arg(Usage(kind), -width).arg(QString::fromLatin1(kind.help));
    return text + QStringLiteral("NAME is one of the shared block's values: ")
        + SharedBlockBuilder::PublishedNames().join(QStringLiteral(", ")) + QLatin1Char('.');
}

// Everything is checked before any field is set, so a refused text leaves the plan unchanged and
// only fills the error. When a fault is repeated, a number replaces the earlier one, a flag stays
// set and a block value name is added to its list again.
bool FaultPlan::Add(const QString& text, QString* error)
{
    // The split is at the first "=", so any further one belongs to the value.
    const int equals = text.indexOf(QLatin1Char('='));
    const QString name = equals < 0 ? text : text.left(equals);
    const QString value = equals < 0 ? QString() : text.mid(equals + 1);
    const Kind* kind = FindKind(name);
    if (!kind) {
        *error
            = QStringLiteral("unknown fault \"%1\": expected one of %2").arg(name, Kinds().join(QStringLiteral(", ")));
        return false;
    }
    const QString placeholder = QString::fromLatin1(kind->placeholder);
    const bool takesName = placeholder == QLatin1String("NAME");
    const bool takesNumber = !placeholder.isEmpty() && !takesName;
    // Whether "=" is present must agree with the kind, even if nothing follows it: "hang=" and
    // "delay" both fail here. "delay=" passes this test and fails as a number instead.
    bool valueOk = placeholder.isEmpty() == (equals < 0);
    quint32 number = 0;
    if (valueOk && takesNumber) {
        // toUInt refuses signs below zero, other text and anything beyond 32 bits; the kind's own
        // maximum comes on top. "block-marker=65536" converts but is over 65535, so it is refused
        // rather than cut to 0 by the quint16 cast below.
        number = value.toUInt(&valueOk);
        valueOk = valueOk && number <= kind->maximum;
    }
    // The name must be spelled exactly as SharedBlockBuilder publishes it, so a mistyped name is
    // reported here.
    if (valueOk && takesName)
        valueOk = SharedBlockBuilder::PublishedNames().contains(value);
    if (!valueOk) {
        // Each message repeats the whole text as given and states what this kind expects, so
        // "delay=x" is answered with "delay=MS" and its range.
        if (takesName)
            *error = QStringLiteral("fault \"%1\": expected %2, NAME one of %3")
                         .arg(text, Usage(*kind), SharedBlockBuilder::PublishedNames().join(QStringLiteral(", ")));
        else if (takesNumber)
            *error = QStringLiteral("fault \"%1\": expected %2, %3 from 0 to %4")
                         .arg(text, Usage(*kind), placeholder)
                         .arg(kind->maximum);
        else
            *error = QStringLiteral("fault \"%1\" takes no value").arg(text);
        return false;
    }

    // From here on the value is known to fit its field, and the name is one from the table.
    if (name == QLatin1String("delay"))
        replyDelayMs = int(number);
    else if (name == QLatin1String("hang"))
        hang = true;
    else if (name == QLatin1String("bare-containers"))
        bareContainers = number;
    else if (name == QLatin1String("close"))
        closeWithoutReply = true;
    else if (name == QLatin1String("truncate-header"))
        truncateHeader = true;
    else if (name == QLatin1String("truncate-payload"))
        truncatePayload = true;
    else if (name == QLatin1String("bad-magic"))
        badMagic = true;
    else if (name == QLatin1String("oversize"))
        oversize = true;
    else if (name == QLatin1String("zero-identity"))
        zeroIdentity = true;
    else if (name == QLatin1String("change-identity"))
        changeIdentityAfter = int(number);
    else if (name == QLatin1String("bad-hello"))
        badHello = true;
    else if (name == QLatin1String("mute-search"))
        muteSearch = true;
    else if (name == QLatin1String("block-format"))
        blockFormat = number;
    else if (name == QLatin1String("block-marker"))
        blockMarker = quint16(number);
    else if (name == QLatin1String("block-used-length"))
        blockUsedLength = number;
    else if (name == QLatin1String("block-missing"))
        blockMissing << value;
    else if (name == QLatin1String("block-too-long"))
        blockTooLong << value;
    else if (name == QLatin1String("service-start-delay"))
        serviceStartDelayMs = int(number);
    else if (name == QLatin1String("service-start-fails"))
        serviceStartFails = true;
    else if (name == QLatin1String("service-stop-hang"))
        serviceStopHang = true;
    return true;
}
