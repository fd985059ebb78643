// Wildcard patterns as regular expressions.
#include "gui/wildcard.h"

#include <QRegularExpression>

// Translates a wildcard into regular expression text in one pass from left to right, with each
// branch appending its piece and moving i past what it used. Characters with no wildcard meaning
// are escaped, so "a.b*" becomes "a\.b.*".
QString wildcardPattern(const QString &strWildcard)
{
    QString strPattern;
    const int iLength = strWildcard.size();
    for (int i = 0; i < iLength; i++) {
        const QChar c = strWildcard[i];
        // A backslash at the very end has nothing to escape and falls through to the last branch
        // as a literal.
        if (c == '\\' && i + 1 < iLength) {
            // The next character stands for itself.
            strPattern += QRegularExpression::escape(QString(strWildcard[++i]));
        } else if (c == '*') {
            strPattern += ".*";
        } else if (c == '?') {
            strPattern += '.';
        } else if (c == '[') {
            // A set runs to the next ']' after its first character; without
            // one the '[' is itself.
            int iEnd = i + 1;
            if (iEnd < iLength && strWildcard[iEnd] == '^') iEnd++;
            // A ']' in first place belongs to the set: "[]a]" ends at index 3 and gives "[\]a]".
            if (iEnd < iLength && strWildcard[iEnd] == ']') iEnd++;
            while (iEnd < iLength && strWildcard[iEnd] != ']')
                iEnd++;
            if (iEnd >= iLength) {
                strPattern += "\\[";
                // Only the '[' is used up; the characters after it are read again as ordinary
                // pattern text.
                continue;
            }
            QString strSet = strWildcard.mid(i + 1, iEnd - i - 1);
            QString strOut = "[";
            int iFirst = 0;
            if (strSet.startsWith('^')) {
                strOut += '^';
                iFirst = 1;
            }
            for (int k = iFirst; k < strSet.size(); k++) {
                const QChar s = strSet[k];
                // These characters have a meaning inside a regular expression set; a '-' is left
                // bare, so ranges such as "a-z" keep working.
                if (s == '\\' || s == '[' || s == ']' || (s == '^' && k > iFirst)) strOut += '\\';
                strOut += s;
            }
            strPattern += strOut + ']';
            i = iEnd;
        } else {
            strPattern += QRegularExpression::escape(QString(c));
        }
    }
    return strPattern;
}
