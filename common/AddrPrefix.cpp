#include "common/AddrPrefix.h"

#include <cstring>

QString AddrPrefix::ToText() const
{
    unsigned char octets[4];
    std::memcpy(octets, &address, 4);
    QString text = QStringLiteral("%1.%2.%3.%4").arg(octets[0]).arg(octets[1]).arg(octets[2]).arg(octets[3]);
    if (prefixLength != 32)
        text += QLatin1Char('/') + QString::number(prefixLength);
    return text;
}

AddrPrefix AddrPrefix::FromText(const QString& text)
{
    // "a.b.c.d" with an optional "/n", read as far as it goes like a scan of
    // "%hhu.%hhu.%hhu.%hhu/%u": octets preset to 255 and the prefix to 32, so that "a.b.c.d"
    // alone means a prefix of 32 and an octet that is missing stays 255 and makes the entry
    // invalid. Numbers are read whole and without a sign, so that one above 255 (or a prefix
    // above 32) is invalid too rather than wrapped round to another address ("300.1.1.1" is
    // not 44.1.1.1).
    const QByteArray utf8 = text.toUtf8();
    const char* at = utf8.constData();
    const auto number = [&at](unsigned long* value) {
        while (*at == ' ' || (*at >= '\t' && *at <= '\r'))
            ++at;
        if (*at < '0' || *at > '9')
            return false;
        unsigned long read = 0;
        for (; *at >= '0' && *at <= '9'; ++at)
            read = read < 1000 ? read * 10 + unsigned(*at - '0') : read; // stays above every limit
        *value = read;
        return true;
    };
    const auto literal = [&at](char c) {
        if (*at != c)
            return false;
        ++at;
        return true;
    };
    unsigned long scanned[4] = {255, 255, 255, 255};
    unsigned long prefix = 32;
    static_cast<void>(number(&scanned[0]) && literal('.') && number(&scanned[1]) && literal('.') && number(&scanned[2])
        && literal('.') && number(&scanned[3]) && literal('/') && number(&prefix));
    AddrPrefix result;
    unsigned char octets[4];
    for (int i = 0; i < 4; ++i) {
        if (scanned[i] >= 255)
            return result;
        octets[i] = static_cast<unsigned char>(scanned[i]);
    }
    if (prefix > 32)
        return result;
    std::memcpy(&result.address, octets, 4);
    result.prefixLength = static_cast<unsigned int>(prefix);
    return result;
}
