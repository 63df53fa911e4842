#include "manager-sim/ProductVersion.h"

// On Windows the version resource carries the version. Elsewhere this record in the
// executable does: the text after "KorvanProductVersion=" up to the zero byte, which a
// reader finds in the file without running the program.
extern "C" {
__attribute__((used)) const char kKorvanVersionRecord[] = "KorvanProductVersion=3.08.0044";
}

QString ProductVersion()
{
    return QString::fromLatin1(kKorvanVersionRecord + sizeof("KorvanProductVersion=") - 1);
}
