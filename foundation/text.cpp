// clString: storage, UTF-8/UTF-16 conversion, comparisons, searches and number setters.
#include "foundation/text.h"

#include <charconv>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <new>
#include <stdexcept>
#include <string>

#include "foundation/exception.h"

namespace {

// Throws clXString with the step's prefix in front of the inner text.
[[noreturn]] void Rethrow(const char *cpPrefix, const std::exception &Inner)
{
    // Prefix and reason are joined into one text: a length error raised in AppendBytes reads
    // "clString::SetSizeI(): length".
    throw clXString((std::string(cpPrefix) + Inner.what()).c_str());
}

// The last holder frees the buffer and deletes the holder object.
void ReleaseShare(clWeakAlloc *pShared)
{
    // Callers replace or clear their own pointers before this call, so a string no longer refers
    // to the buffer when it is freed. Null is accepted because a string under construction may
    // have no share yet.
    if (pShared != nullptr && pShared->Release()) {
        pShared->Free();
        delete pShared;
    }
}

// Whether cpText points into the uSize bytes at cpBuffer.
bool IsInside(const char *cpText, const char *cpBuffer, size_t uSize)
{
    // std::less gives an order even for pointers into unrelated buffers, where a bare < has no
    // specified result. Callers pass the capacity as the size, so bytes behind the text's end also
    // count as inside.
    if (cpBuffer == nullptr) return false;
    std::less_equal<const char *> LessEq;
    std::less<const char *> Less;
    return LessEq(cpBuffer, cpText) && Less(cpText, cpBuffer + uSize);
}

// 'A' (65) becomes 'a' (97). Bytes from 0x80 up are returned unchanged, so UTF-8 sequences are
// compared as they are and no locale is involved.
int FoldASCII(unsigned char ucChar)
{
    return (ucChar >= 'A' && ucChar <= 'Z') ? ucChar + ('a' - 'A') : ucChar;
}

} // namespace

// ------------------------------------------------------------ construction

clString::clString()
    : sizeWide(0), sizeAlloc(0), sizeStr(0), iSingleByte(0), pStr(nullptr), pTok(nullptr),
      pTokCtx(nullptr), pAlloc(nullptr)
{
    // Even an empty string owns a buffer with a terminator, so the search and compare methods can
    // read pStr without a null test. If SetSize throws, the holder is deleted here because the
    // destructor will not run.
    try {
        pAlloc = new clWeakAlloc;
        pStr = static_cast<char *>(pAlloc->SetSize(static_cast<size_t>(8)));
        sizeAlloc = 8;
        pStr[0] = 0;
    } catch (const std::exception &e) {
        delete pAlloc;
        Rethrow("clString::clString(): ", e);
    }
}

// Unlike the default constructor, this leaves pStr null and the capacity 0. The constructor's body
// must then build the first buffer; the steps used there treat a null pStr as a reason to
// allocate.
void clString::Init()
{
    sizeWide = 0;
    sizeAlloc = 0;
    sizeStr = 0;
    iSingleByte = 0;
    pStr = nullptr;
    pTok = nullptr;
    pTokCtx = nullptr;
    pAlloc = nullptr;
    try {
        pAlloc = new clWeakAlloc;
    } catch (const std::exception &e) {
        Rethrow("clString::clString(): ", e);
    }
}

// A constructor that throws after Init must drop its share itself: the
// destructor does not run for a half-built object.
#define CL_STRING_CONSTRUCT(Body)                                                                  \
    Init();                                                                                        \
    try {                                                                                          \
        Body;                                                                                      \
    } catch (...) {                                                                                \
        ReleaseShare(pAlloc);                                                                      \
        throw;                                                                                     \
    }

clString::clString(const char *cpText, int singleByte)
{
    // A null cpText gives the empty text. Assigning characters does not touch iSingleByte, so the
    // flag is set afterwards and stays.
    CL_STRING_CONSTRUCT(operator=(cpText));
    iSingleByte = singleByte;
}

clString::clString(const char *cpText, size_t n, int singleByte)
{
    // Takes up to n bytes but stops at an earlier terminator. A null cpText yields an empty text
    // with room for n bytes, which Concat relies on. For n = 7 the capacity is CapacityAbove(8),
    // or 16; the SIZE_MAX case is split off because n + 1 would wrap to 0 and ask for a tiny
    // buffer.
    CL_STRING_CONSTRUCT({
        ResizeBuffer(n == SIZE_MAX ? SIZE_MAX : CapacityAbove(n + 1));
        size_t uCopied = 0;
        if (cpText != nullptr) {
            uCopied = strnlen(cpText, n);
            std::memcpy(pStr, cpText, uCopied);
            pStr[n] = 0;
        }
        pStr[uCopied] = 0;
        sizeStr = uCopied;
    });
    iSingleByte = singleByte;
}

clString::clString(const char16_t *wcpText)
{
    CL_STRING_CONSTRUCT(operator=(wcpText));
}

clString::clString(const std::string &strText)
{
    // The text is taken through a C pointer, so it ends at the first zero byte inside strText.
    CL_STRING_CONSTRUCT(operator=(strText.c_str()));
}

clString::clString(int iValue)
{
    CL_STRING_CONSTRUCT(FromInt(iValue));
}

clString::clString(unsigned int uiValue)
{
    CL_STRING_CONSTRUCT(FromUInt(uiValue));
}

clString::clString(unsigned short usValue)
{
    CL_STRING_CONSTRUCT(FromUInt(usValue));
}

clString::clString(float fValue)
{
    // Six significant digits hide the noise of the widening: 0.1f is about 0.10000000149 as a
    // double and still prints as "0.1".
    CL_STRING_CONSTRUCT(FromDouble(static_cast<double>(fValue)));
}

clString::clString(double dValue)
{
    CL_STRING_CONSTRUCT(FromDouble(dValue));
}

#undef CL_STRING_CONSTRUCT

clString::clString(const clString &Other)
    : sizeWide(0), sizeAlloc(0), sizeStr(0), iSingleByte(0), pStr(nullptr), pTok(nullptr),
      pTokCtx(nullptr), pAlloc(nullptr)
{
    // The members must be null first: operator= treats the existing pAlloc as a share to drop. The
    // text is shared with Other, not copied, until one of the two is changed.
    operator=(Other);
}

clString::~clString()
{
    // pTok is separate from the shared text buffer and is freed on its own. Exceptions from
    // Release are printed and stopped here, since one leaving a destructor would end the program.
    if (pTok != nullptr) std::free(pTok);
    try {
        Release();
    } catch (const std::exception &e) {
        std::fprintf(stderr, "clString::~clString(): %s\n", e.what());
    } catch (...) {
        std::fprintf(stderr, "clString::~clString(): uknown exception\n");
    }
}

// ------------------------------------------------------------ buffer steps

size_t clString::CapacityAbove(size_t L)
{
    // Finds the smallest power of two, at least 8, that is strictly above L, which leaves a byte
    // for the terminator: 7 gives 8, 8 gives 16, 100 gives 128.
    size_t C = 8;
    while (C <= L) {
        // Doubling past the top bit would give 0, and the loop would then never end.
        if (C > SIZE_MAX / 2) return SIZE_MAX; // refused by the allocator
        C <<= 1;
    }
    return C;
}

void clString::ResizeBuffer(size_t n)
{
    try {
        // A string fresh from Init has no buffer to resize and needs SetSize. pStr must be taken
        // again because the block may have moved, and the size is recorded after success. The
        // buffer must be unshared, as other holders would keep the old pointer.
        void *vpBuffer = (pStr != nullptr) ? pAlloc->Resize(n) : pAlloc->SetSize(n);
        pStr = static_cast<char *>(vpBuffer);
        sizeAlloc = n;
    } catch (const std::exception &e) {
        Rethrow("clString::SetSizeI(): ", e);
    }
}

void clString::SetSizeI(size_t n)
{
    if (n == 0) n = 8;
    // Never cut the text: a size that cannot hold it and its terminator is
    // raised to the capacity the text needs.
    if (pStr != nullptr && n <= sizeStr) n = CapacityAbove(sizeStr);
    ResizeBuffer(n);
}

void clString::ApplyCapacity(size_t L)
{
    // The buffer is kept while the length lies between half the capacity and the capacity, so
    // small changes do not reallocate each time. At capacity 32, lengths 16 to 31 keep it, 32
    // grows it to 64 and 15 shrinks it to 16.
    if (L >= sizeAlloc || L < sizeAlloc / 2 || pStr == nullptr) {
        const size_t C = CapacityAbove(L);
        // At the minimum capacity of 8, a length of 3 is below half but computes to 8 again, so no
        // resize takes place.
        if (C != sizeAlloc || pStr == nullptr) ResizeBuffer(C);
    }
}

void clString::Release()
{
    // The members are cleared before the share is dropped, so the string holds no stale pointer if
    // freeing throws. Afterwards pAlloc is null, and methods that read the reference count must
    // not run until a new share is set.
    clWeakAlloc *pShared = pAlloc;
    pAlloc = nullptr;
    pStr = nullptr;
    sizeAlloc = 0;
    sizeStr = 0;
    ReleaseShare(pShared);
}

void clString::FOW()
{
    // A sole owner keeps its buffer and its text; the detaching below is for shared buffers.
    // Unlike COW, it does not carry the old text over.
    if (pAlloc->GetRefCount() == 1) return;
    // The fresh buffer is the empty text of capacity 8, so that the string
    // stays valid even when no overwrite follows.
    clWeakAlloc *pFresh = nullptr;
    try {
        pFresh = new clWeakAlloc;
        char *cpFresh = static_cast<char *>(pFresh->SetSize(static_cast<size_t>(8)));
        cpFresh[0] = 0;
    } catch (const std::exception &e) {
        delete pFresh;
        Rethrow("clString::FOW(): ", e);
    }
    clWeakAlloc *pShared = pAlloc;
    pAlloc = pFresh;
    pStr = static_cast<char *>(pFresh->GetPtr());
    sizeWide = 0;
    sizeAlloc = 8;
    sizeStr = 0;
    ReleaseShare(pShared);
}

void clString::COW()
{
    // Must run before any write in place, or the change would show in the other strings that share
    // the buffer. Text and capacity are the same after the copy, so sizeStr and sizeAlloc stay
    // valid.
    if (pAlloc->GetRefCount() == 1) return;
    clWeakAlloc *pCopy = nullptr;
    try {
        pCopy = new clWeakAlloc;
        pCopy->Copy(*pAlloc);
    } catch (const std::exception &e) {
        delete pCopy;
        Rethrow("clString::COW(): ", e);
    }
    // The old share is dropped last, once the copy is in place. If copying throws, the string
    // still holds its shared text.
    clWeakAlloc *pShared = pAlloc;
    pAlloc = pCopy;
    pStr = static_cast<char *>(pCopy->GetPtr());
    ReleaseShare(pShared);
}

void clString::Overwrite(size_t uCapacity, const char *cpText, size_t uLength)
{
    // Callers must pass a capacity greater than uLength, since the terminator goes at that index.
    // cpText itself needs no terminator.
    if (pAlloc->GetRefCount() != 1) {
        // Shared: build the new text beside the old one, which stays valid
        // (cpText may point into it) until the share is dropped.
        clWeakAlloc *pFresh = nullptr;
        try {
            pFresh = new clWeakAlloc;
        } catch (const std::exception &e) {
            Rethrow("clString::FOW(): ", e);
        }
        char *cpFresh = nullptr;
        try {
            cpFresh = static_cast<char *>(pFresh->SetSize(uCapacity));
        } catch (const std::exception &e) {
            delete pFresh;
            Rethrow("clString::SetSizeI(): ", e);
        }
        std::memcpy(cpFresh, cpText, uLength);
        cpFresh[uLength] = 0;
        // The members change after allocation and copying have succeeded, so a failure up to here
        // leaves the old text untouched.
        clWeakAlloc *pShared = pAlloc;
        pAlloc = pFresh;
        pStr = cpFresh;
        sizeWide = 0;
        sizeAlloc = uCapacity;
        sizeStr = uLength;
        ReleaseShare(pShared);
        return;
    }
    if (IsInside(cpText, pStr, sizeAlloc)) {
        // Own bytes: move them to the front first; a shrink keeps them.
        std::memmove(pStr, cpText, uLength);
        pStr[uLength] = 0;
        sizeStr = uLength;
        if (uCapacity != sizeAlloc) ResizeBuffer(uCapacity);
        return;
    }
    // Outside bytes survive a resize, so here the buffer is sized first and then filled.
    if (uCapacity != sizeAlloc || pStr == nullptr) ResizeBuffer(uCapacity);
    std::memcpy(pStr, cpText, uLength);
    pStr[uLength] = 0;
    sizeStr = uLength;
}

void clString::AssignBytes(const char *cpText, size_t uLength)
{
    // Follows the same half-to-full window as ApplyCapacity: at capacity 64, 40 bytes keep the
    // buffer and 10 bytes reduce it to 16. A shared or missing buffer has to be replaced anyway,
    // so its capacity is computed from the new length.
    size_t uCapacity = sizeAlloc;
    if (pAlloc->GetRefCount() != 1 || pStr == nullptr || uLength >= sizeAlloc ||
        uLength < sizeAlloc / 2) {
        uCapacity = CapacityAbove(uLength);
    }
    Overwrite(uCapacity, cpText, uLength);
}

void clString::AppendBytes(const char *cpText, size_t uLength)
{
    // Detaching comes first, so the range test below looks at the private buffer. If cpText
    // pointed into the shared one, the other holders keep those bytes alive during the append.
    COW();
    std::string strOwn;
    if (IsInside(cpText, pStr, sizeAlloc)) {
        // Appending own bytes: take them out first, a resize may move them.
        strOwn.assign(cpText, uLength);
        cpText = strOwn.data();
    }
    // Text, new bytes and terminator must together fit in size_t. Testing by subtraction avoids
    // the very overflow it looks for.
    if (uLength > SIZE_MAX - 1 - sizeStr)
        Rethrow("clString::SetSizeI(): ", std::length_error("length"));
    const size_t uNew = sizeStr + uLength;
    // This can shrink as well as grow: a number text starts with capacity 32, and "5" plus three
    // bytes has length 4, so the buffer drops to 8.
    ApplyCapacity(uNew);
    std::memcpy(pStr + sizeStr, cpText, uLength);
    pStr[uNew] = 0;
    sizeStr = uNew;
}

clString clString::Concat(const char *cpText, size_t uLength) const
{
    if (uLength > SIZE_MAX - 1 - sizeStr)
        Rethrow("clString::SetSizeI(): ", std::length_error("length"));
    const size_t uTotal = sizeStr + uLength;
    // The null text reserves room for the sum without filling it, so both parts are copied once
    // and no resize follows. This string and its share are left alone, and cpText may point into
    // its own buffer.
    clString Result(nullptr, uTotal, 0);
    std::memcpy(Result.pStr, pStr, sizeStr);
    std::memcpy(Result.pStr + sizeStr, cpText, uLength);
    Result.pStr[uTotal] = 0;
    Result.sizeStr = uTotal;
    return Result;
}

// ---------------------------------------------------- whole replacement

clString &clString::operator=(const char *cpText)
{
    // Null counts as empty text instead of being an error. For other input the length is measured
    // before AssignBytes changes anything, so a pointer into this string's own text is allowed.
    if (cpText == nullptr) return Clear();
    AssignBytes(cpText, std::strlen(cpText));
    return *this;
}

clString &clString::Clear()
{
    // Other holders of a shared buffer keep their text, because this string moves to a fresh one.
    // A large private buffer shrinks to 8 bytes; iSingleByte is kept.
    AssignBytes("", 0);
    return *this;
}

template <typename Unit> void clString::AssignUTF16(const Unit *upText)
{
    // The UTF-8 text is collected outside the string first, so the current text stays whole if
    // memory runs out during the conversion.
    std::string strUTF8;
    char caSequence[4];
    for (const Unit *upUnit = upText; *upUnit != 0; upUnit++) {
        char32_t cpValue = static_cast<char16_t>(*upUnit);
        if (cpValue >= 0xD800 && cpValue <= 0xDBFF) {
            // Reading one unit ahead stays in range: the current unit is not zero, so the next is
            // at worst the terminator, which is no low surrogate.
            const char32_t cpLow = static_cast<char16_t>(upUnit[1]);
            if (cpLow >= 0xDC00 && cpLow <= 0xDFFF) {
                // The units D83D and DE00 give 0x10000 + (0x3D << 10) + 0x200 = 0x1F600. The extra
                // increment skips the low half, which would otherwise be read again as an unpaired
                // surrogate.
                cpValue = 0x10000 + ((cpValue - 0xD800) << 10) + (cpLow - 0xDC00);
                upUnit++;
            }
        }
        // An unpaired surrogate is encoded as U+FFFD by EncodeUTF8.
        strUTF8.append(caSequence, EncodeUTF8(cpValue, caSequence));
    }
    AssignBytes(strUTF8.data(), strUTF8.size());
    // The result is UTF-8, where one character may take several bytes, so GetCharCount must not
    // take the byte length for it.
    iSingleByte = 0;
}

clString &clString::operator=(const char16_t *wcpText)
{
    if (wcpText == nullptr) return Clear();
    AssignUTF16(wcpText);
    return *this;
}

clString &clString::operator=(const unsigned short *uspText)
{
    // An empty source takes the short path, yet it resets the flag as AssignUTF16 does.
    if (uspText == nullptr || uspText[0] == 0) {
        Clear();
        iSingleByte = 0;
        return *this;
    }
    AssignUTF16(uspText);
    return *this;
}

clString &clString::operator=(const clString &Other)
{
    // Assigning a string to itself would change nothing, so the counting is skipped. Two different
    // strings that share one buffer pass this test and depend on the order below.
    if (&Other == this) return *this;
    // Raise the other's count before dropping our own share: the two may
    // be the same buffer.
    Other.pAlloc->AddRef();
    // The old share is kept aside and dropped after the members point at the new one. The text is
    // shared without copying; the wide buffer and pTok are not taken from Other.
    clWeakAlloc *pOld = pAlloc;
    pAlloc = Other.pAlloc;
    sizeAlloc = Other.sizeAlloc;
    sizeStr = Other.sizeStr;
    iSingleByte = Other.iSingleByte;
    pStr = Other.pStr;
    try {
        ReleaseShare(pOld);
    } catch (const std::exception &e) {
        Rethrow("clString::operator=(const clString &): ", e);
    }
    return *this;
}

// The longest text of "%lld", "%llu" and "%g" is 20 characters; the length
// is still capped at 31 so that it always stays below the capacity of 32.
#define CL_STRING_SET_NUMBER(Format, Value)                                                        \
    char caText[32];                                                                               \
    int iWritten = std::snprintf(caText, sizeof(caText), Format, Value);                           \
    if (iWritten < 0) iWritten = 0;                                                                \
    if (iWritten > 31) iWritten = 31;                                                              \
    Overwrite(32, caText, static_cast<size_t>(iWritten));

void clString::FromInt(long long llValue)
{
    // The digits go into a buffer of fixed capacity 32, whatever their number; Overwrite detaches
    // from other holders first. A later assignment or append may shrink it.
    CL_STRING_SET_NUMBER("%lld", llValue)
}

void clString::FromUInt(unsigned long long ullValue)
{
    CL_STRING_SET_NUMBER("%llu", ullValue)
}

#undef CL_STRING_SET_NUMBER

void clString::FromDouble(double dValue)
{
    // "%g" without the process locale: the decimal point is always '.'.
    char caText[32];
    // Precision 6 with the general form writes 0.5 as "0.5" and 1234567 as "1.23457e+06". to_chars
    // adds no terminator, so the length comes from the end pointer and Overwrite adds the zero
    // byte.
    const std::to_chars_result Result =
        std::to_chars(caText, caText + 31, dValue, std::chars_format::general, 6);
    // A conversion error counts as length 0 and leaves an empty text.
    size_t uWritten = (Result.ec == std::errc()) ? static_cast<size_t>(Result.ptr - caText) : 0;
    Overwrite(32, caText, uWritten);
}

// ------------------------------------------------------------- appending

clString &clString::operator+=(const char *cpText)
{
    if (cpText == nullptr) return *this;
    AppendBytes(cpText, std::strlen(cpText));
    return *this;
}

clString &clString::operator+=(const clString &Other)
{
    // Other may be this string itself: the length is passed by value, and AppendBytes takes its
    // own bytes out before resizing, so "ab" becomes "abab".
    AppendBytes(Other.pStr, Other.sizeStr);
    return *this;
}

clString clString::operator+(const char *cpText) const
{
    // The returned copy shares this string's buffer, so adding null costs no allocation.
    if (cpText == nullptr) return *this;
    return Concat(cpText, std::strlen(cpText));
}

clString clString::operator+(const clString &Other) const
{
    return Concat(Other.pStr, Other.sizeStr);
}

// ------------------------------------------------------------ comparison

int clString::Compare(const char *cpText) const
{
    // Bytes are compared as unsigned, so those from 0x80 up sort after ASCII whether or not char
    // is signed. The walk ends at the first zero byte; a prefix sorts first, as its terminator is
    // the smaller byte. cpText must not be null.
    const unsigned char *ucpOwn = reinterpret_cast<const unsigned char *>(pStr);
    const unsigned char *ucpOther = reinterpret_cast<const unsigned char *>(cpText);
    for (;; ucpOwn++, ucpOther++) {
        if (*ucpOwn != *ucpOther) return (*ucpOwn < *ucpOther) ? -1 : 1;
        if (*ucpOwn == 0) return 0;
    }
}

int clString::CompareNoCase(const char *cpText) const
{
    const unsigned char *ucpOwn = reinterpret_cast<const unsigned char *>(pStr);
    const unsigned char *ucpOther = reinterpret_cast<const unsigned char *>(cpText);
    for (;; ucpOwn++, ucpOther++) {
        const int iOwn = FoldASCII(*ucpOwn);
        const int iOther = FoldASCII(*ucpOther);
        // The sign carries the order; the size is the distance of the folded bytes. "abc" against
        // "ABD" gives 99 - 100 = -1. Folding to lower case places '_' (95) before the letters.
        if (iOwn != iOther) return iOwn - iOther;
        if (iOwn == 0) return 0;
    }
}

// -------------------------------------------------------------- searching

int clString::FindChar(char cChar) const
{
    // Looking for the zero character gives the terminator's index, as strchr would; the memchr
    // range below ends before it.
    if (cChar == 0) return static_cast<int>(sizeStr);
    const void *vpFound = std::memchr(pStr, cChar, sizeStr);
    return vpFound ? static_cast<int>(static_cast<const char *>(vpFound) - pStr) : -1;
}

int clString::FindLastChar(char cChar) const
{
    if (cChar == 0) return static_cast<int>(sizeStr);
    // uIdx runs one above the tested position, so the unsigned counter can stop at 0 without
    // wrapping. In "a.b.c" the last '.' is found at uIdx 4 and index 3 is returned.
    for (size_t uIdx = sizeStr; uIdx > 0; uIdx--) {
        if (pStr[uIdx - 1] == cChar) return static_cast<int>(uIdx - 1);
    }
    return -1;
}

int clString::Find(const char *cpText) const
{
    // An empty cpText matches at index 0. The result counts bytes, not characters.
    const char *cpFound = std::strstr(pStr, cpText);
    return cpFound ? static_cast<int>(cpFound - pStr) : -1;
}

const char *clString::PosPtr(const char *cpText, unsigned int uiStart) const
{
    // An empty text answers null before the range check, so a start of 0 does not throw there.
    // Otherwise uiStart must lie inside the text.
    if (sizeStr == 0) return nullptr;
    if (uiStart >= sizeStr) throw clXString("clString::PosPtr(): uiStart >= sizeStr");
    // The result points into this string's buffer and is good until the text is changed or
    // released. It is found from uiStart onwards but is not relative to it.
    return std::strstr(pStr + uiStart, cpText);
}

bool clString::Contains(const char *cpText) const
{
    // An empty string contains nothing here, not even an empty cpText, for which Find would return
    // 0.
    if (sizeStr == 0) return false;
    return std::strstr(pStr, cpText) != nullptr;
}

bool clString::StartsWith(const clString &Other) const
{
    // The length test comes first, so memcmp does not read beyond the shorter text. An empty
    // prefix matches.
    return Other.sizeStr <= sizeStr && std::memcmp(pStr, Other.pStr, Other.sizeStr) == 0;
}

bool clString::StartsWith(const char *cpText) const
{
    const size_t uLength = std::strlen(cpText);
    return uLength <= sizeStr && std::memcmp(pStr, cpText, uLength) == 0;
}

bool clString::EndsWith(const char *cpText) const
{
    const size_t uLength = std::strlen(cpText);
    // For "file.txt" and ".txt" the comparison starts at 8 - 4 = 4. The length test on the left
    // guards the subtraction from going below the buffer's start.
    return uLength <= sizeStr && std::memcmp(pStr + sizeStr - uLength, cpText, uLength) == 0;
}

bool clString::EndsWithNoCase(const char *cpText) const
{
    const size_t uLength = std::strlen(cpText);
    // Must precede the pointer arithmetic below, which would otherwise start before the buffer.
    if (uLength > sizeStr) return false;
    const unsigned char *ucpOwn = reinterpret_cast<const unsigned char *>(pStr + sizeStr - uLength);
    const unsigned char *ucpOther = reinterpret_cast<const unsigned char *>(cpText);
    for (size_t uIdx = 0; uIdx < uLength; uIdx++) {
        // ASCII letters match in either case; other bytes must be equal, so accented letters of
        // different case do not match.
        if (FoldASCII(ucpOwn[uIdx]) != FoldASCII(ucpOther[uIdx])) return false;
    }
    return true;
}

// ----------------------------------------------------------------- access

size_t clString::GetCharCount() const
{
    // The flag value 1 means one byte per character, so no scan is needed.
    if (iSingleByte == 1) return sizeStr;
    size_t uCount = 0;
    for (size_t uIdx = 0; uIdx < sizeStr; uIdx++) {
        // Continuation bytes have the form 10xxxxxx and are not counted. The two bytes C3 A9 count
        // as one character, because A9 & C0 is 80.
        if ((static_cast<unsigned char>(pStr[uIdx]) & 0xC0) != 0x80) uCount++;
    }
    return uCount;
}

char &clString::operator[](size_t sizeIdx)
{
    // The returned reference can be written through, so the buffer is made private first, even if
    // the index is then refused. Take the reference anew after copying the string: a copy shares
    // this buffer, and a write through an old reference would show in both.
    COW();
    if (sizeIdx >= sizeStr) throw clXString("clString::operator[](): sizeIdx >= sizeStr");
    return pStr[sizeIdx];
}

// ------------------------------------------------------------------ UTF-8

size_t clString::DecodeUTF8(const unsigned char *cpText, const unsigned char *cpEnd,
                            char32_t &cpOut, bool &bValid)
{
    const unsigned char ucLead = cpText[0];
    // The outputs start as a failure with U+FFFD, so each early return below reports an invalid
    // sequence without setting them again. The return value is the number of bytes used, at least
    // 1, so callers' loops advance. The caller must ensure cpText is below cpEnd.
    bValid = false;
    cpOut = 0xFFFD;
    if (ucLead < 0x80) {
        cpOut = ucLead;
        bValid = true;
        return 1;
    }
    size_t uNeed;
    unsigned char ucLow = 0x80, ucHigh = 0xBF; // range of the second byte
    char32_t cpValue;
    // C0 and C1 are left out because they could only start overlong forms of ASCII.
    if (ucLead >= 0xC2 && ucLead <= 0xDF) {
        uNeed = 1;
        cpValue = ucLead & 0x1F;
    } else if (ucLead >= 0xE0 && ucLead <= 0xEF) {
        uNeed = 2;
        cpValue = ucLead & 0x0F;
        if (ucLead == 0xE0) ucLow = 0xA0;  // no overlong forms
        if (ucLead == 0xED) ucHigh = 0x9F; // no surrogates
    } else if (ucLead >= 0xF0 && ucLead <= 0xF4) {
        uNeed = 3;
        cpValue = ucLead & 0x07;
        if (ucLead == 0xF0) ucLow = 0x90;  // no overlong forms
        if (ucLead == 0xF4) ucHigh = 0x8F; // nothing beyond U+10FFFF
    } else {
        // A stray continuation byte or an impossible lead byte uses up one byte.
        return 1;
    }
    for (size_t uIdx = 1; uIdx <= uNeed; uIdx++) {
        if (cpText + uIdx >= cpEnd) return uIdx;
        const unsigned char ucNext = cpText[uIdx];
        // The offending byte is not consumed, since it may begin the next character: E2 82 41
        // returns 2, and 41 is then decoded as 'A'.
        if (ucNext < ucLow || ucNext > ucHigh) return uIdx;
        // The narrowed range applies to the second byte; later ones may be any continuation byte.
        ucLow = 0x80;
        ucHigh = 0xBF;
        // Each step adds six bits: E2 82 AC goes from 2 to 0x82 and then to 0x20AC.
        cpValue = (cpValue << 6) | (ucNext & 0x3F);
    }
    cpOut = cpValue;
    bValid = true;
    return uNeed + 1;
}

size_t clString::EncodeUTF8(char32_t cpValue, char *cpOut)
{
    // Surrogates and values beyond U+10FFFF have no UTF-8 form and become U+FFFD, which takes
    // three bytes. cpOut needs room for four bytes and gets no terminator.
    if ((cpValue >= 0xD800 && cpValue <= 0xDFFF) || cpValue > 0x10FFFF) cpValue = 0xFFFD;
    if (cpValue < 0x80) {
        cpOut[0] = static_cast<char>(cpValue);
        return 1;
    }
    if (cpValue < 0x800) {
        // 0xE9 splits into 3 and 0x29, which gives C3 A9.
        cpOut[0] = static_cast<char>(0xC0 | (cpValue >> 6));
        cpOut[1] = static_cast<char>(0x80 | (cpValue & 0x3F));
        return 2;
    }
    if (cpValue < 0x10000) {
        // 0x20AC splits into 2, 2 and 0x2C, which gives E2 82 AC.
        cpOut[0] = static_cast<char>(0xE0 | (cpValue >> 12));
        cpOut[1] = static_cast<char>(0x80 | ((cpValue >> 6) & 0x3F));
        cpOut[2] = static_cast<char>(0x80 | (cpValue & 0x3F));
        return 3;
    }
    // 0x1F600 gives F0 9F 98 80. The range check at the top keeps the lead byte at F4 or below.
    cpOut[0] = static_cast<char>(0xF0 | (cpValue >> 18));
    cpOut[1] = static_cast<char>(0x80 | ((cpValue >> 12) & 0x3F));
    cpOut[2] = static_cast<char>(0x80 | ((cpValue >> 6) & 0x3F));
    cpOut[3] = static_cast<char>(0x80 | (cpValue & 0x3F));
    return 4;
}

const char16_t *clString::wc_str() const
{
    const unsigned char *ucpText = reinterpret_cast<const unsigned char *>(pStr);
    // The end is found by the terminator, not taken from sizeStr, so conversion stops at the first
    // zero byte.
    const unsigned char *ucpEnd = ucpText + std::strlen(pStr);
    // First pass: the UTF-16 units, terminator included.
    size_t uUnits = 1;
    char32_t cpValue;
    bool bValid;
    for (const unsigned char *ucp = ucpText; ucp < ucpEnd;) {
        ucp += DecodeUTF8(ucp, ucpEnd, cpValue, bValid);
        // A character beyond 0xFFFF needs a surrogate pair. An invalid sequence comes back as
        // U+FFFD and counts as one unit.
        uUnits += (cpValue >= 0x10000) ? 2 : 1;
    }
    // One more unit is added for a second terminator: 'A' followed by U+1F600 counts 1 + 1 + 2 =
    // 4, so sizeWide becomes 5.
    sizeWide = uUnits + 1;
    // The wide buffer belongs to this string and is reused, so a pointer from an earlier call may
    // become stale. The second pass must decode exactly as the first did, or the count would not
    // fit.
    char16_t *wcpOut = allocWide.SetCount(sizeWide);
    for (const unsigned char *ucp = ucpText; ucp < ucpEnd;) {
        ucp += DecodeUTF8(ucp, ucpEnd, cpValue, bValid);
        // 0x1F600 less 0x10000 is 0xF600; its upper ten bits give D83D and its lower ten give
        // DE00.
        if (cpValue >= 0x10000) {
            *wcpOut++ = static_cast<char16_t>(0xD800 + ((cpValue - 0x10000) >> 10));
            *wcpOut++ = static_cast<char16_t>(0xDC00 + ((cpValue - 0x10000) & 0x3FF));
        } else {
            *wcpOut++ = static_cast<char16_t>(cpValue);
        }
    }
    wcpOut[0] = 0;
    wcpOut[1] = 0;
    // wcpOut has moved to the end of the text, so the start is taken from the buffer's owner.
    return allocWide.GetPtrT();
}
