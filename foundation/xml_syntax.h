#pragma once
// The byte rules of the player's XML text, shared by clXmlElement's reader and
// writers and by every other reader or writer that must give the same tree
// from a file and the same bytes from a tree.
#include <cstddef>
#include <string>

namespace xmlsyntax {

// The byte the writers double in values; the reader drops the first of a pair.
constexpr char cEscape = 0x1B;

inline bool IsAlnum(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

// Letters, digits, '-', '.' and '_'.
inline bool IsNameByte(char c)
{
    return IsAlnum(c) || c == '-' || c == '.' || c == '_';
}

// Bytes below 0x20 and 0x7F.
inline bool IsControl(char c)
{
    const unsigned char u = static_cast<unsigned char>(c);
    return u < 0x20 || u == 0x7F;
}

// At cp, which points at an '&': when one of the five entities or a decimal or
// hexadecimal character reference starts there, stores the UTF-8 bytes it
// stands for in szOut (up to 4), their count in uOutLen, and gives the length
// of the reference; otherwise gives 0. References to 0, to surrogates and
// beyond U+10FFFF are not references.
size_t MatchReference(const char *cp, char *szOut, size_t &uOutLen);

// Text (bValue false) and values: the five markup characters as entities,
// control bytes as character references (so that a value never breaks a
// line-framed message and reads back from a file unchanged). In values the
// escape byte is doubled.
void AppendEscaped(std::string &strOut, const char *cpText, bool bValue);

} // namespace xmlsyntax
