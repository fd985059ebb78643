#pragma once
// clString: the text type of the player. A NUL-terminated byte string,
// UTF-8 by convention, whose buffer is shared between copies through the
// atomic holder count of a clWeakAlloc until one of them changes.
//
// Capacity (sizeAlloc) is a power of two, at least 8, and is recomputed only
// when the length reaches it or falls below half of it. Lengths, indices and
// positions are in bytes. Wide text is UTF-16 in char16_t; invalid UTF-8
// decodes to U+FFFD and unpaired surrogates encode as U+FFFD.
//
// One object is used by one thread at a time; copies that share a buffer may
// live and die on different threads.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "foundation/alloc.h"

class clString {
public:
    // Empty text, capacity 8.
    clString();
    // NUL-terminated text; null gives the empty string. singleByte 1 marks
    // the bytes as single-byte characters (every caller passes 0).
    clString(const char *cpText, int singleByte = 0);
    // Up to n bytes of cpText (stopping at a NUL), capacity sized for n + 1.
    // A null text only reserves the capacity. All three arguments are needed:
    // clString(p, n) would be the single-byte constructor above.
    clString(const char *cpText, size_t n, int singleByte);
    // A size_t count without the flag would silently pick the single-byte
    // constructor: refuse it at compile time.
    clString(const char *cpText, size_t n) = delete;
    // NUL-terminated UTF-16 text, converted to UTF-8.
    clString(const char16_t *wcpText);
    // The text up to the first embedded NUL.
    clString(const std::string &strText);
    clString(int iValue);
    clString(unsigned int uiValue);
    clString(unsigned short usValue);
    clString(float fValue);
    clString(double dValue);
    // Shares the other's buffer; the copy starts without a tokenizing sequence.
    clString(const clString &Other);
    virtual ~clString();

    // Whole replacement of the text.
    clString &operator=(const char *cpText);
    clString &operator=(const char16_t *wcpText);
    // NUL-terminated UTF-16 code units (the ID3 tag readers hand these over).
    clString &operator=(const unsigned short *uspText);
    // Shares the other's buffer.
    clString &operator=(const clString &Other);
    // Empty text, capacity 8.
    clString &Clear();
    // The value formatted as "%lld", "%llu" or "%g"; capacity 32.
    void FromInt(long long llValue);
    void FromUInt(unsigned long long ullValue);
    void FromDouble(double dValue);

    // Appending in place; a null text changes nothing.
    clString &operator+=(const char *cpText);
    clString &operator+=(const clString &Other);
    // Concatenation into a new string with a buffer of its own (a null text
    // gives a copy sharing this string's buffer).
    clString operator+(const char *cpText) const;
    clString operator+(const clString &Other) const;

    // Byte order, bytes unsigned: -1, 0 or 1. The text must not be null.
    int Compare(const char *cpText) const;
    // ASCII letters folded; difference of the first differing bytes, 0 when equal.
    int CompareNoCase(const char *cpText) const;
    bool operator==(const char *cpText) const { return Compare(cpText) == 0; }
    bool operator==(const clString &Other) const { return Compare(Other.pStr) == 0; }
    bool operator!=(const char *cpText) const { return Compare(cpText) != 0; }
    bool operator!=(const clString &Other) const { return Compare(Other.pStr) != 0; }
    // The order of every map keyed by clString: byte order, no locale.
    bool operator<(const clString &Other) const { return Compare(Other.pStr) < 0; }

    // Byte index of the first/last such byte, -1 when none; 0 finds the terminator.
    int FindChar(char cChar) const;
    int FindLastChar(char cChar) const;
    // Byte index of the first occurrence, -1 when none; an empty text gives 0.
    int Find(const char *cpText) const;
    // First occurrence at or after uiStart, or null; null for an empty string.
    // Throws clXString when the string is not empty and uiStart >= length.
    const char *PosPtr(const char *cpText, unsigned int uiStart) const;
    // False for an empty string; otherwise whether the text occurs.
    bool Contains(const char *cpText) const;
    bool StartsWith(const clString &Other) const;
    bool StartsWith(const char *cpText) const;
    bool EndsWith(const char *cpText) const;
    // ASCII letters folded; the test for file-name extensions.
    bool EndsWithNoCase(const char *cpText) const;

    const char *c_str() const { return pStr; }
    size_t GetLength() const { return sizeStr; }
    // Code points of well-formed UTF-8 (bytes when single-byte).
    size_t GetCharCount() const;
    bool IsEmpty() const { return sizeStr == 0; }
    // Detaches a shared buffer first (always), then gives the byte at
    // sizeIdx; throws clXString when sizeIdx >= length.
    char &operator[](size_t sizeIdx);
    // The text as NUL-terminated UTF-16, held by this object; valid until the
    // next wc_str or ToLower on this object or its destruction.
    const char16_t *wc_str() const;

    // Internal steps, public for the code that builds on them.
    // Reserve n bytes (8 when n is 0), keeping the contents; n > length.
    void SetSizeI(size_t n);
    // Fresh buffer before a whole overwrite when the buffer is shared.
    void FOW();
    // Private copy of a shared buffer before an in-place change.
    void COW();
    // Drops this string's share of its buffer (the last holder frees it).
    void Release();

    // Text operations.

    // Re-entrant tokenizer (the rules of strtok_s): the sequence works on a
    // private copy of the text taken when it starts (bFirst true, or no
    // sequence under way). Stores the next token in Out and returns true, or
    // empties Out and returns false when none is left. Only the one delimiter
    // byte that ends a token is consumed.
    bool Tok(clString &Out, const char *cpDelims, bool bFirst);
    // The same, returning the token; empty when none is left.
    clString Tok(const char *cpDelims, bool bFirst);
    // Ends the tokenizing sequence.
    void TokReset();
    // All tokens of the text (never empty ones); ends any sequence under way.
    std::vector<clString> Split(const char *cpDelims);
    // Bytes from uIdx to the end; throws clXString when uIdx >= length.
    clString SubString(uint32_t uIdx) const;
    // uCount bytes from uIdx; throws clXString when uIdx >= length or
    // uIdx + uCount > length.
    clString SubString(uint32_t uIdx, uint32_t uCount) const;
    // Appends one byte; the capacity doubles, never shrinks.
    void AppendChar(char cChar);
    // Lower-cases the letters in place (ASCII always; other letters as the C
    // library's "C" locale wide lower-casing maps them).
    void ToLower();
    // Removes leading and trailing ASCII white space in place.
    void Clean();
    // Splits a whole file's bytes into trimmed, non-empty lines. A leading
    // UTF-8 byte-order mark is skipped; NUL, LF and CR end lines and are
    // overwritten with NUL in Buffer.
    static std::vector<clString> SplitLines(clAlloc &Buffer);
    // The whole text as an integer by the C rules with base 0 (leading white
    // space, sign, 0x hexadecimal, leading 0 octal), "C" locale. Anything
    // after the digits and values out of the 32-bit range throw clXString.
    int32_t ToInt() const;
    uint32_t ToUInt() const;
    // The whole text as a floating-point number in the "C" locale; trailing
    // white space is accepted, anything else throws clXString.
    double ToDouble() const;
    float ToFloat() const;
    // 17 significant digits, "C" locale: ToDouble gives the same double back.
    static clString FromFloat(double dValue);
    // NUL-terminated ISO 8859-1 bytes as UTF-8.
    static clString FromLatin1(const char *cpText);
    // Standard Base64 (RFC 4648 section 4) of uCount bytes, one unbroken line.
    static clString ToBase64(const void *vpData, uint64_t uCount);

protected:
    // The common first step of the non-default constructors.
    void Init();

    mutable size_t sizeWide;
    mutable clAllocT<char16_t> allocWide;
    size_t sizeAlloc;
    size_t sizeStr;
    int32_t iSingleByte;
    char *pStr;
    char *pTok;
    char *pTokCtx;
    clWeakAlloc *pAlloc;

private:
    // Decodes the UTF-8 sequence at cpText (cpText < cpEnd) into cpOut and
    // gives the bytes it covers; an ill-formed sequence gives U+FFFD for its
    // longest valid prefix (at least one byte) and bValid false.
    static size_t DecodeUTF8(const unsigned char *cpText, const unsigned char *cpEnd,
                             char32_t &cpOut, bool &bValid);
    // Writes the UTF-8 form of a code point (U+FFFD for a surrogate or a value
    // beyond U+10FFFF) and gives its length, 1 to 4 bytes.
    static size_t EncodeUTF8(char32_t cpValue, char *cpOut);
    // Smallest power of two above L, at least 8 (SIZE_MAX when none fits).
    static size_t CapacityAbove(size_t L);
    // Sizes the buffer to exactly n bytes keeping what fits, sets sizeAlloc.
    void ResizeBuffer(size_t n);
    // Makes the text the uLength bytes at cpText in a private buffer of
    // capacity uCapacity; on failure the string keeps its text.
    void Overwrite(size_t uCapacity, const char *cpText, size_t uLength);
    // UTF-16 units (NUL-terminated) converted to UTF-8 and assigned.
    template <typename Unit> void AssignUTF16(const Unit *upText);
    // The capacity rule for a needed size L, keeping the contents.
    void ApplyCapacity(size_t L);
    // Replaces the whole text by uLength bytes at cpText (which may lie in
    // this string's own buffer).
    void AssignBytes(const char *cpText, size_t uLength);
    // Appends uLength bytes at cpText (which may lie in this string's buffer).
    void AppendBytes(const char *cpText, size_t uLength);
    // Builds a new string holding this text followed by uLength bytes.
    clString Concat(const char *cpText, size_t uLength) const;
};
