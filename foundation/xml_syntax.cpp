/*
 * Converts between plain bytes and their escaped form in XML text, one function for each
 * direction. A reader calls MatchReference at an '&' and steps over the length it returns, or
 * keeps the '&' as an ordinary byte when that is 0. Writers call AppendEscaped, whose entities and
 * decimal references MatchReference turns back into the same bytes. Both expect NUL-terminated
 * input and keep no state between calls.
 */
#include "foundation/xml_syntax.h"

#include <cstdint>
#include <cstring>

namespace xmlsyntax {

namespace {

// Gives -1 for a byte that is no digit in the base, the terminating NUL included, which ends the
// caller's loop.
int DigitValue(char c, int iBase)
{
    if (c >= '0' && c <= '9') return c - '0';
    if (iBase == 16 && c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (iBase == 16 && c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

} // namespace

size_t MatchReference(const char *cp, char *szOut, size_t &uOutLen)
{
    static const struct {
        const char *cpText;
        size_t uLength;
        char cChar;
    } aEntities[] = {{"&lt;", 4, '<'},
                     {"&gt;", 4, '>'},
                     {"&amp;", 5, '&'},
                     {"&apos;", 6, '\''},
                     {"&quot;", 6, '"'}};
    for (const auto &Entity : aEntities) {
        if (std::strncmp(cp, Entity.cpText, Entity.uLength) == 0) {
            szOut[0] = Entity.cChar;
            uOutLen = 1;
            return Entity.uLength;
        }
    }
    if (cp[1] != '#') return 0;
    const char *p = cp + 2;
    int iBase = 10;
    if (*p == 'x') {
        iBase = 16;
        ++p;
    }
    uint32_t uValue = 0;
    int iDigits = 0;
    for (int iDigit; (iDigit = DigitValue(*p, iBase)) >= 0; ++p, ++iDigits) {
        uValue = uValue * static_cast<uint32_t>(iBase) + static_cast<uint32_t>(iDigit);
        // Checked after each digit: the value before a step is at most 0x10FFFF, so the step
        // reaches at most 0x10FFFFF and cannot overflow 32 bits, however many digits follow.
        if (uValue > 0x10FFFF) return 0;
    }
    if (iDigits == 0 || *p != ';') return 0;
    if (uValue == 0 || (uValue >= 0xD800 && uValue <= 0xDFFF)) return 0;
    if (uValue < 0x80) {
        szOut[0] = static_cast<char>(uValue);
        uOutLen = 1;
    } else if (uValue < 0x800) {
        szOut[0] = static_cast<char>(0xC0 | (uValue >> 6));
        szOut[1] = static_cast<char>(0x80 | (uValue & 0x3F));
        uOutLen = 2;
    } else if (uValue < 0x10000) {
        // U+20AC gives 0xE2 0x82 0xAC: the top 4 bits, then two groups of 6.
        szOut[0] = static_cast<char>(0xE0 | (uValue >> 12));
        szOut[1] = static_cast<char>(0x80 | ((uValue >> 6) & 0x3F));
        szOut[2] = static_cast<char>(0x80 | (uValue & 0x3F));
        uOutLen = 3;
    } else {
        szOut[0] = static_cast<char>(0xF0 | (uValue >> 18));
        szOut[1] = static_cast<char>(0x80 | ((uValue >> 12) & 0x3F));
        szOut[2] = static_cast<char>(0x80 | ((uValue >> 6) & 0x3F));
        szOut[3] = static_cast<char>(0x80 | (uValue & 0x3F));
        uOutLen = 4;
    }
    // Here p stands on the ';', so "&#10;" gives 5.
    return static_cast<size_t>(p + 1 - cp);
}

void AppendEscaped(std::string &strOut, const char *cpText, bool bValue)
{
    for (const char *p = cpText; *p != '\0'; ++p) {
        switch (*p) {
        case '"':
            strOut += "&quot;";
            break;
        case '&':
            strOut += "&amp;";
            break;
        case '\'':
            strOut += "&apos;";
            break;
        case '<':
            strOut += "&lt;";
            break;
        case '>':
            strOut += "&gt;";
            break;
        // The default branch would write this control byte as "&#27;". It is doubled in values
        // only, since GetString drops the first of a pair while ParseI copies it from text as it
        // stands.
        case cEscape:
            strOut += cEscape;
            if (bValue) strOut += cEscape;
            break;
        default:
            if (IsControl(*p)) {
                strOut += "&#";
                strOut += std::to_string(static_cast<unsigned char>(*p));
                strOut += ';';
            } else {
                strOut += *p;
            }
        }
    }
}

} // namespace xmlsyntax
