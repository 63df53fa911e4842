#include "FaultPlan.h"

QStringList FaultPlan::Kinds()
{
    return {QStringLiteral("delay=MS"),        QStringLiteral("close"),        QStringLiteral("truncate-header"),
            QStringLiteral("truncate-payload"), QStringLiteral("bad-magic"),   QStringLiteral("oversize"),
            QStringLiteral("zero-identity"),   QStringLiteral("change-identity=N"), QStringLiteral("bad-hello"),
            QStringLiteral("mute-search")};
}

bool FaultPlan::Add(const QString& text, QString* error)
{
    const int equals = text.indexOf(QLatin1Char('='));
    const QString kind = equals < 0 ? text : text.left(equals);
    const QString value = equals < 0 ? QString() : text.mid(equals + 1);
    bool numberOk = false;
    const int number = value.toInt(&numberOk);
    const bool needsNumber = kind == QLatin1String("delay") || kind == QLatin1String("change-identity");
    if (needsNumber != (equals >= 0) || (needsNumber && (!numberOk || number < 0))) {
        *error = QStringLiteral("fault \"%1\": expected one of %2").arg(text, Kinds().join(QStringLiteral(", ")));
        return false;
    }
    if (kind == QLatin1String("delay"))
        replyDelayMs = number;
    else if (kind == QLatin1String("change-identity"))
        changeIdentityAfter = number;
    else if (kind == QLatin1String("close"))
        closeWithoutReply = true;
    else if (kind == QLatin1String("truncate-header"))
        truncateHeader = true;
    else if (kind == QLatin1String("truncate-payload"))
        truncatePayload = true;
    else if (kind == QLatin1String("bad-magic"))
        badMagic = true;
    else if (kind == QLatin1String("oversize"))
        oversize = true;
    else if (kind == QLatin1String("zero-identity"))
        zeroIdentity = true;
    else if (kind == QLatin1String("bad-hello"))
        badHello = true;
    else if (kind == QLatin1String("mute-search"))
        muteSearch = true;
    else {
        *error = QStringLiteral("unknown fault \"%1\": expected one of %2").arg(kind, Kinds().join(QStringLiteral(", ")));
        return false;
    }
    return true;
}
