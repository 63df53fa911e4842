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
    // and an octet that is missing stays 255 and makes the entry invalid. Octets are read
    // whole, so that one above 255 is invalid too rather than wrapped round to another
    // address ("300.1.1.1" is not 44.1.1.1).
    const QByteArray utf8 = text.toUtf8();
    unsigned long scanned[4] = {255, 255, 255, 255};
    unsigned long prefix = 32;
    std::sscanf(utf8.constData(), "%lu.%lu.%lu.%lu/%lu", &scanned[0], &scanned[1], &scanned[2], &scanned[3], &prefix);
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
