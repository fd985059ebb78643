// The test that tells an address from a local path.
#include "gui/uri.h"

namespace {

// Accepts a text as an address when a valid scheme of two or more characters stands before its
// first colon.
bool isSchemeLetter(QChar cChar)
{
    // Plain ASCII ranges: an accented letter does not count as a scheme letter.
    const char16_t c = cChar.unicode();
    return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z');
}

bool isSchemeChar(QChar cChar)
{
    const char16_t c = cChar.unicode();
    return isSchemeLetter(cChar) || (c >= u'0' && c <= u'9') || c == u'+' || c == u'-' || c == u'.';
}

} // namespace

bool isURI(const QString &strName)
{
    if (strName.startsWith(QLatin1Char('/'))) return false;
    const int iColon = strName.indexOf(QLatin1Char(':'));
    // No colon gives -1, ":x" gives 0 and "c:x" gives 1; all end here, so at(0) below has a
    // character to read.
    if (iColon < 2) return false;
    if (!isSchemeLetter(strName.at(0))) return false;
    for (int i = 1; i < iColon; ++i) {
        if (!isSchemeChar(strName.at(i))) return false;
    }
    return true;
}
