#include "AddrPrefix.h"

#include <cstdio>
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
    // Octets preset to 255 and the prefix to 32: "a.b.c.d" alone means a prefix of 32,
    // and an octet that is missing stays 255 and makes the entry invalid.
    const QByteArray utf8 = text.toUtf8();
    unsigned char octets[4] = {255, 255, 255, 255};
    unsigned int prefix = 32;
    std::sscanf(utf8.constData(), "%hhu.%hhu.%hhu.%hhu/%u", &octets[0], &octets[1], &octets[2], &octets[3], &prefix);
    AddrPrefix result;
    for (unsigned char octet : octets) {
        if (octet == 255)
            return result;
    }
    if (prefix > 32)
        return result;
    std::memcpy(&result.address, octets, 4);
    result.prefixLength = prefix;
    return result;
}
