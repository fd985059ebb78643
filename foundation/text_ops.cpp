// The text operations of clString: tokenizing, splitting, sub-strings,
// trimming, lower-casing, number parsing and formatting, Latin-1 and Base64.
#include "foundation/text.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <cwctype>
#include <locale.h>
#include <locale>
#include <sstream>
#include <stdlib.h>
#include <string>
#include <wctype.h>

#include "foundation/exception.h"

namespace {

// The six ASCII white-space bytes; no byte of a UTF-8 sequence is one.
bool IsWhite(unsigned char ucChar)
{
    // The codes from '\t' to '\r' are contiguous (9 to 13), so one range test covers tab, line
    // feed, vertical tab, form feed and carriage return. NUL is outside it, which lets the callers
    // scan forward without checking for the end of the text.
    return ucChar == ' ' || (ucChar >= '\t' && ucChar <= '\r');
}

// Bytes of 0x80 and above fall outside 'A' to 'Z' whether char is signed or not, so UTF-8
// sequences pass through unchanged.
char LowerASCII(char cChar)
{
    return (cChar >= 'A' && cChar <= 'Z') ? static_cast<char>(cChar + ('a' - 'A')) : cChar;
}

// The "C" locale as an object, so that parsing and case mapping never depend
// on the process locale. Created once, never freed.
locale_t ClassicLocale(const char *cpWhere)
{
    // A function-local static is initialized once even when several threads arrive together. The
    // result is kept for later calls, a null one included.
    static const locale_t locClassic = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
    if (locClassic == static_cast<locale_t>(nullptr)) throw clXString(cpWhere, errno);
    return locClassic;
}

// The 99 is larger than any base in use, so the digit loop's "< iBase" test also stops at the
// terminating NUL.
int DigitValue(unsigned char ucChar)
{
    if (ucChar >= '0' && ucChar <= '9') return ucChar - '0';
    if (ucChar >= 'a' && ucChar <= 'f') return ucChar - 'a' + 10;
    if (ucChar >= 'A' && ucChar <= 'F') return ucChar - 'A' + 10;
    return 99;
}

// Reads a whole text as an integer by the C rules with base 0: leading white
// space, an optional sign, then 0x/0X and hexadecimal digits, 0 and octal
// digits, or decimal digits, and nothing after them. The magnitude saturates
// above 2^32, far enough beyond every 32-bit limit to be refused.
bool ParseInteger(const char *cpText, bool &bNegative, uint64_t &uMagnitude)
{
    const unsigned char *ucp = reinterpret_cast<const unsigned char *>(cpText);
    while (IsWhite(*ucp))
        ucp++;
    bNegative = false;
    if (*ucp == '+' || *ucp == '-') {
        bNegative = *ucp == '-';
        ucp++;
    }
    int iBase = 10;
    // The prefix counts only when a hexadecimal digit follows it. A bare "0x" takes the octal
    // branch, reads the 0 and is refused because the 'x' is left over. The tests run left to
    // right, so no byte beyond the NUL is read.
    if (ucp[0] == '0' && (ucp[1] == 'x' || ucp[1] == 'X') && DigitValue(ucp[2]) < 16) {
        iBase = 16;
        ucp += 2;
    } else if (ucp[0] == '0') {
        // The leading 0 is not skipped, so "0" alone still has a digit. "010" gives 8, while "09"
        // is refused because the 9 is left over.
        iBase = 8;
    }
    // The cap of 4294967297 times 16 plus 15 fits easily in 64 bits, so the multiplication below
    // cannot wrap. Digits are still consumed after the cap is reached, so that the check for
    // trailing characters sees the real end.
    const uint64_t uLimit = (static_cast<uint64_t>(1) << 32) + 1;
    uMagnitude = 0;
    const unsigned char *ucpDigits = ucp;
    for (; DigitValue(*ucp) < iBase; ucp++) {
        uMagnitude =
            uMagnitude * static_cast<uint64_t>(iBase) + static_cast<uint64_t>(DigitValue(*ucp));
        if (uMagnitude > uLimit) uMagnitude = uLimit;
    }
    // The first test refuses empty text, white space alone and a sign without digits; the second
    // refuses anything after the digits, trailing white space included.
    return ucp != ucpDigits && *ucp == 0;
}

const char caBase64[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

} // namespace

// -------------------------------------------------------------- tokenizer

bool clString::Tok(clString &Out, const char *cpDelims, bool bFirst)
{
    // The copy is needed because token ends are overwritten with NUL below. It also keeps a
    // running sequence independent of later changes to this string.
    if (bFirst || pTok == nullptr) {
        TokReset();
        pTok = strdup(pStr);
        if (pTok == nullptr) throw clXString("clString::Tok(): strdup()", errno);
        pTokCtx = pTok;
    }
    // Skipping every leading delimiter is what prevents empty tokens. With "," as delimiter,
    // "a,,b" gives "a" and leaves ",b"; the next call skips the comma and gives "b".
    char *cpToken = pTokCtx + std::strspn(pTokCtx, cpDelims);
    if (*cpToken == 0) {
        // The position stays on the terminator and pTok stays set, so further calls with bFirst
        // false keep returning false instead of starting again. The copy lives until TokReset or a
        // new first call.
        pTokCtx = cpToken;
        Out.Clear();
        return false;
    }
    char *cpEnd = cpToken + std::strcspn(cpToken, cpDelims);
    if (*cpEnd != 0) {
        *cpEnd = 0;
        pTokCtx = cpEnd + 1;
    } else {
        // The last token ends at the terminator, so the position must stay there; one step further
        // would leave the copy.
        pTokCtx = cpEnd;
    }
    const int32_t iSingle = iSingleByte; // Out may be this string
    Out = static_cast<const char *>(cpToken);
    Out.iSingleByte = iSingle;
    return true;
}

clString clString::Tok(const char *cpDelims, bool bFirst)
{
    clString Token;
    Tok(Token, cpDelims, bFirst);
    return Token;
}

// A null pTok is what makes the next Tok start a new sequence, so both pointers are cleared along
// with the memory that strdup allocated. Calling it with no sequence under way is harmless.
void clString::TokReset()
{
    if (pTok != nullptr) std::free(pTok);
    pTok = nullptr;
    pTokCtx = nullptr;
}

// Runs on the same pTok and pTokCtx as Tok, which is why it is not const. The private copy is
// dropped on both ways out, so an exception from Tok or push_back leaves no half-finished sequence
// behind.
std::vector<clString> clString::Split(const char *cpDelims)
{
    std::vector<clString> vecTokens;
    clString Token;
    try {
        for (bool bFound = Tok(Token, cpDelims, true); bFound; bFound = Tok(Token, cpDelims, false))
            vecTokens.push_back(Token);
    } catch (...) {
        TokReset();
        throw;
    }
    TokReset();
    return vecTokens;
}

// ------------------------------------------------------------ sub-strings

clString clString::SubString(uint32_t uIdx) const
{
    // Must come before the subtraction below, which would wrap for an index past the end. An empty
    // string has no valid index, so even 0 throws.
    if (uIdx >= sizeStr) throw clXString("clString::SubString(): uIdx >= sizeStr");
    return SubString(uIdx, static_cast<uint32_t>(sizeStr - uIdx));
}

clString clString::SubString(uint32_t uIdx, uint32_t uCount) const
{
    clString Result;
    if (uIdx >= sizeStr) throw clXString("clString::SubString(): uIdx >= sizeStr");
    // The sum is made in 64 bits because 1 + 0xFFFFFFFF would wrap to 0 in 32 bits and pass the
    // test. A count of 0 at a valid index gives an empty result.
    if (static_cast<uint64_t>(uIdx) + static_cast<uint64_t>(uCount) > sizeStr)
        throw clXString("clString::SubString(): (uIdx + uCount) > sizeStr");
    Result.AssignBytes(pStr + uIdx, uCount);
    Result.iSingleByte = iSingleByte;
    return Result;
}

// ------------------------------------------------------- in-place changes

void clString::AppendChar(char cChar)
{
    COW();
    // Room is needed for the new byte and its NUL, and the length must stay below the capacity. At
    // capacity 8, a length of 5 still fits (bytes 5 and 6 are written), while a length of 6
    // doubles it to 16. Doubling keeps the power of two and makes long runs of appends cheap.
    if (sizeStr + 2 >= sizeAlloc || pStr == nullptr)
        ResizeBuffer(sizeAlloc == 0 ? 8 : sizeAlloc * 2);
    pStr[sizeStr] = cChar;
    pStr[sizeStr + 1] = 0;
    sizeStr++;
}

void clString::ToLower()
{
    COW();
    bool bASCII = true;
    for (size_t uIdx = 0; uIdx < sizeStr; uIdx++) {
        if (static_cast<unsigned char>(pStr[uIdx]) >= 0x80) bASCII = false;
    }
    // Here each byte maps to one byte, so the text can be changed in place and its length stays
    // the same.
    if (iSingleByte == 1 || bASCII) {
        for (size_t uIdx = 0; uIdx < sizeStr; uIdx++)
            pStr[uIdx] = LowerASCII(pStr[uIdx]);
        return;
    }
    // Code points of the basic plane are mapped by the wide lower-casing of
    // the "C" locale; bytes that are not well-formed UTF-8 are kept as they
    // are, so that a name with foreign bytes still matches itself.
    const locale_t locClassic = ClassicLocale("clString::ToLower(): newlocale()");
    const unsigned char *ucpText = reinterpret_cast<const unsigned char *>(pStr);
    const unsigned char *ucpEnd = ucpText + sizeStr;
    // The result is gathered separately because a lower-case letter may need a different number of
    // UTF-8 bytes than its capital, and ucp is still reading from pStr.
    std::string strLower;
    strLower.reserve(sizeStr);
    char caSequence[4];
    for (const unsigned char *ucp = ucpText; ucp < ucpEnd;) {
        char32_t cpValue;
        bool bValid;
        const size_t uBytes = DecodeUTF8(ucp, ucpEnd, cpValue, bValid);
        if (!bValid || cpValue > 0xFFFF) {
            strLower.append(reinterpret_cast<const char *>(ucp), uBytes);
        } else if (cpValue < 0x80) {
            strLower.push_back(LowerASCII(static_cast<char>(cpValue)));
        } else {
            const wint_t wLower = towlower_l(static_cast<wint_t>(cpValue), locClassic);
            char32_t cpLower = static_cast<char32_t>(wLower);
            // Keeps the original letter when the mapping gives a value outside the basic plane or
            // a surrogate, which EncodeUTF8 would turn into U+FFFD.
            if (cpLower > 0xFFFF || (cpLower >= 0xD800 && cpLower <= 0xDFFF)) cpLower = cpValue;
            strLower.append(caSequence, EncodeUTF8(cpLower, caSequence));
        }
        ucp += uBytes;
    }
    AssignBytes(strLower.data(), strLower.size());
}

void clString::Clean()
{
    COW();
    size_t uStart = 0;
    while (uStart < sizeStr && IsWhite(static_cast<unsigned char>(pStr[uStart])))
        uStart++;
    size_t uEnd = sizeStr;
    // The uEnd > uStart bound stops the scan when the text is all white space, giving length 0.
    // For "  ab " uStart is 2 and uEnd is 4, so two bytes are kept.
    while (uEnd > uStart && IsWhite(static_cast<unsigned char>(pStr[uEnd - 1])))
        uEnd--;
    const size_t uLength = uEnd - uStart;
    // Source and destination overlap, hence memmove. The terminator and sizeStr are set before
    // ApplyCapacity, which keeps the contents while it may change the buffer.
    std::memmove(pStr, pStr + uStart, uLength);
    pStr[uLength] = 0;
    sizeStr = uLength;
    ApplyCapacity(uLength);
}

std::vector<clString> clString::SplitLines(clAlloc &Buffer)
{
    std::vector<clString> vecLines;
    const int32_t lSize = Buffer.GetSize();
    if (lSize <= 0 || Buffer.GetPtr() == nullptr) return vecLines;
    char *cpData = static_cast<char *>(Buffer.GetPtr());
    const size_t uSize = static_cast<size_t>(lSize);
    size_t uStart = 0;
    if (uSize >= 3 && static_cast<unsigned char>(cpData[0]) == 0xEF &&
        static_cast<unsigned char>(cpData[1]) == 0xBB &&
        static_cast<unsigned char>(cpData[2]) == 0xBF)
        uStart = 3;
    // Takes the bytes from uFrom up to but not including uTo. Dropping lines that are empty after
    // trimming also handles CR LF: the LF ends a zero-length line, which is not stored.
    auto TakeLine = [&](size_t uFrom, size_t uTo) {
        clString Line(cpData + uFrom, uTo - uFrom, 0);
        Line.Clean();
        if (!Line.IsEmpty()) vecLines.push_back(Line);
    };
    for (size_t uIdx = uStart; uIdx < uSize; uIdx++) {
        const char cChar = cpData[uIdx];
        if (cChar == 0 || cChar == '\n' || cChar == '\r') {
            cpData[uIdx] = 0;
            TakeLine(uStart, uIdx);
            uStart = uIdx + 1;
        }
    }
    // Picks up a last line that has no line end after it. The explicit length bounds the copy, as
    // no NUL need follow the data.
    if (uStart < uSize) TakeLine(uStart, uSize);
    return vecLines;
}

// ---------------------------------------------------------------- numbers

int32_t clString::ToInt() const
{
    bool bNegative;
    uint64_t uMagnitude;
    const uint64_t uMinMagnitude = static_cast<uint64_t>(1) << 31; // of -2147483648
    // The negative side reaches one further: "-2147483648" is accepted, but "2147483648" is
    // refused because the positive limit is 2147483647.
    if (!ParseInteger(pStr, bNegative, uMagnitude) ||
        uMagnitude > (bNegative ? uMinMagnitude : uMinMagnitude - 1))
        throw clXString("clString::ToInt(): not an integer");
    // Negating in 64 bits matters for 2147483648, which has no positive int32_t form.
    return bNegative ? static_cast<int32_t>(-static_cast<int64_t>(uMagnitude))
                     : static_cast<int32_t>(uMagnitude);
}

uint32_t clString::ToUInt() const
{
    bool bNegative;
    uint64_t uMagnitude;
    // A minus sign is accepted only before zero, so "-0" gives 0 and "-1" throws instead of
    // wrapping to a large value.
    if (!ParseInteger(pStr, bNegative, uMagnitude) || uMagnitude > UINT32_MAX ||
        (bNegative && uMagnitude != 0))
        throw clXString("clString::ToUInt(): not an integer");
    return static_cast<uint32_t>(uMagnitude);
}

double clString::ToDouble() const
{
    const locale_t locClassic = ClassicLocale("clString::ToDouble(): newlocale()");
    char *cpEnd = nullptr;
    const double dValue = strtod_l(pStr, &cpEnd, locClassic);
    // strtod_l leaves cpEnd at the start when it converts nothing, as for empty text.
    if (cpEnd == pStr) throw clXString("clString::ToDouble(): not a double");
    // Trailing white space is accepted; anything else is not a number.
    while (IsWhite(static_cast<unsigned char>(*cpEnd)))
        cpEnd++;
    if (*cpEnd != 0) throw clXString("clString::ToDouble(): not a double");
    return dValue;
}

float clString::ToFloat() const
{
    return static_cast<float>(ToDouble());
}

clString clString::FromFloat(double dValue)
{
    std::ostringstream ossText;
    // The classic locale fixes '.' as the decimal point and adds no digit grouping, whatever the
    // global C++ locale is.
    ossText.imbue(std::locale::classic());
    // Values without an exact binary form show their extra digits: 0.1 becomes
    // "0.10000000000000001".
    ossText.precision(17);
    ossText << dValue;
    if (ossText.fail()) throw clXString("clString::FromFloat(): std::ostringstream::fail()");
    return clString(ossText.str());
}

clString clString::FromLatin1(const char *cpText)
{
    if (cpText == nullptr) throw clXString("clString::FromLatin1(): MultiByteToWideChar()");
    std::string strUTF8;
    for (const unsigned char *ucp = reinterpret_cast<const unsigned char *>(cpText); *ucp; ucp++) {
        if (*ucp < 0x80) {
            strUTF8.push_back(static_cast<char>(*ucp));
        } else {
            // Latin-1 codes equal the first 256 code points, so two bytes are enough: the top two
            // bits go into the first and the low six into the second. 0xE9 becomes 0xC3 0xA9.
            strUTF8.push_back(static_cast<char>(0xC0 | (*ucp >> 6)));
            strUTF8.push_back(static_cast<char>(0x80 | (*ucp & 0x3F)));
        }
    }
    return clString(strUTF8);
}

clString clString::ToBase64(const void *vpData, uint64_t uCount)
{
    clString Result;
    const unsigned char *ucpData = static_cast<const unsigned char *>(vpData);
    uint64_t uIdx = 0;
    // Written as uIdx + 3 <= uCount because uCount - 3 would wrap for counts below 3. With a count
    // of 0 the data is never read and the result is empty.
    for (; uIdx + 3 <= uCount; uIdx += 3) {
        // Three bytes form a 24-bit group that is cut into four 6-bit table indices, highest
        // first. The bytes of "Man", 0x4D616E, give 19, 22, 5 and 46, which is "TWFu".
        const uint32_t uGroup = (static_cast<uint32_t>(ucpData[uIdx]) << 16) |
                                (static_cast<uint32_t>(ucpData[uIdx + 1]) << 8) | ucpData[uIdx + 2];
        Result.AppendChar(caBase64[(uGroup >> 18) & 0x3F]);
        Result.AppendChar(caBase64[(uGroup >> 12) & 0x3F]);
        Result.AppendChar(caBase64[(uGroup >> 6) & 0x3F]);
        Result.AppendChar(caBase64[uGroup & 0x3F]);
    }
    const uint64_t uLeft = uCount - uIdx;
    if (uLeft == 1) {
        // One byte fills the first index and two bits of the second; the rest are zero. "M" gives
        // 19 and 16, so "TQ==" after padding to four characters.
        const uint32_t uGroup = static_cast<uint32_t>(ucpData[uIdx]) << 16;
        Result.AppendChar(caBase64[(uGroup >> 18) & 0x3F]);
        Result.AppendChar(caBase64[(uGroup >> 12) & 0x3F]);
        Result.AppendChar('=');
        Result.AppendChar('=');
    } else if (uLeft == 2) {
        // Two bytes need three indices, the last with two zero bits at its end: "Ma" gives 19, 22
        // and 4, so "TWE=".
        const uint32_t uGroup = (static_cast<uint32_t>(ucpData[uIdx]) << 16) |
                                (static_cast<uint32_t>(ucpData[uIdx + 1]) << 8);
        Result.AppendChar(caBase64[(uGroup >> 18) & 0x3F]);
        Result.AppendChar(caBase64[(uGroup >> 12) & 0x3F]);
        Result.AppendChar(caBase64[(uGroup >> 6) & 0x3F]);
        Result.AppendChar('=');
    }
    return Result;
}
