/*
 * Pins down what clString holds, how large its buffer is and when strings share one buffer. Probe
 * copies a string to reach its storage fields, and CapacityOf and HoldersOf wrap it, so a test can
 * see a detach or a resize that the text alone would hide. Bytes and Wide turn both encodings into
 * standard strings, and ThrownText turns an exception into text, so that expectations are plain
 * comparisons. Equal c_str() pointers stand for a shared buffer throughout. The last test moves
 * the sharing onto several threads, where the holder count is the contested state.
 */
#include "foundation/text.h"

#include <cfloat>
#include <climits>
#include <cstring>
#include <gtest/gtest.h>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "foundation/exception.h"

namespace {

// Reads the storage fields that the public operations do not show.
class Probe : public clString {
public:
    // Copying shares the buffer instead of duplicating it, so the fields read here are those of
    // the string under test.
    explicit Probe(const clString &Other) : clString(Other) {}
    size_t Capacity() const { return sizeAlloc; }
    int32_t Holders() const { return pAlloc->GetRefCount(); }
};

size_t CapacityOf(const clString &Str)
{
    return Probe(Str).Capacity();
}
// The probe itself holds one share while it looks.
int32_t HoldersOf(const clString &Str)
{
    // For an unshared string the count is 2 while the temporary lives, so 1 is returned.
    return Probe(Str).Holders() - 1;
}

std::string Bytes(const clString &Str)
{
    // Taking the length from GetLength() makes a wrong stored length fail the comparison even when
    // the text before the terminator is right.
    return std::string(Str.c_str(), Str.GetLength());
}

std::u16string Wide(const clString &Str)
{
    // Unlike Bytes, this stops at the first zero unit, so it tests the terminator of the wide copy
    // and not a stored length.
    return std::u16string(Str.wc_str());
}

// Runs the operation and returns the message of a clXString. Any other exception type passes
// through and fails the test, and a missing exception gives a text that matches no expected
// message.
template <typename T> std::string ThrownText(T &&Operation)
{
    try {
        Operation();
    } catch (const clXString &e) {
        return e.what();
    }
    return "(nothing thrown)";
}

} // namespace

TEST(String, EmptyFormsHaveCapacityEight)
{
    const clString Default;
    const clString FromNull(static_cast<const char *>(nullptr));
    const clString FromEmpty("");
    const clString CountedNull(nullptr, 0, 0);
    // Pointers are listed so that the loop looks at the four original objects and not at copies of
    // them.
    for (const clString *pStr : {&Default, &FromNull, &FromEmpty, &CountedNull}) {
        EXPECT_TRUE(pStr->IsEmpty());
        EXPECT_STREQ("", pStr->c_str());
        EXPECT_EQ(8u, CapacityOf(*pStr));
    }
}

// The terminator needs a byte too, so the capacity must be strictly greater than the length: 7
// characters fit in 8 bytes, but 8 characters need 9 and move up to 16. Eight is the floor.
TEST(String, CapacityIsThePowerOfTwoAboveTheLength)
{
    const struct {
        size_t uLength;
        size_t uCapacity;
    } aCases[] = {{0, 8},   {1, 8},   {7, 8},   {8, 16},     {15, 16},
                  {16, 32}, {31, 32}, {32, 64}, {1000, 1024}};
    for (const auto &Case : aCases) {
        const std::string strText(Case.uLength, 'x');
        clString Str(strText.c_str());
        EXPECT_EQ(Case.uLength, Str.GetLength());
        EXPECT_EQ(Case.uCapacity, CapacityOf(Str)) << "length " << Case.uLength;
    }
}

TEST(String, CapacityKeepsItsBandUntilHalfOrFull)
{
    // One object assigned lengths in turn: capacity 64 holds 32..63.
    const struct {
        // Each step starts from the capacity the previous one left, so the order of the entries
        // matters. Going from 63 to 32 stays at 64, while 31 is below half and drops to 32; 64
        // characters leave no room for the terminator and go to 128.
        size_t uLength;
        size_t uCapacity;
    } aSteps[] = {{40, 64}, {32, 64}, {63, 64}, {31, 32}, {16, 32}, {15, 16}, {64, 128}, {0, 8}};
    clString Str;
    for (const auto &Step : aSteps) {
        const std::string strText(Step.uLength, 'a');
        Str = strText.c_str();
        EXPECT_EQ(strText, Bytes(Str));
        EXPECT_EQ(Step.uCapacity, CapacityOf(Str)) << "length " << Step.uLength;
    }
}

// The counted form applies the capacity rule to the length plus one. Seven characters count as 8
// and get 16 bytes, where the plain constructor gives 8.
TEST(String, CountedConstructorSizesForLengthPlusOne)
{
    const clString Seven("abcdefg", 7, 0);
    EXPECT_EQ("abcdefg", Bytes(Seven));
    EXPECT_EQ(16u, CapacityOf(Seven));

    // The count is an upper limit: the text ends at the NUL after two bytes, and the capacity
    // follows those two bytes, not the five asked for.
    const clString StopsAtNul("ab\0cd", 5, 0);
    EXPECT_EQ("ab", Bytes(StopsAtNul));
    EXPECT_EQ(8u, CapacityOf(StopsAtNul));

    const clString Prefix("abcdef", 3, 0);
    EXPECT_EQ("abc", Bytes(Prefix));

    // With a null source the count only reserves room: 100 plus one is 101, and the next power of
    // two is 128.
    const clString Reserve(nullptr, 100, 0);
    EXPECT_TRUE(Reserve.IsEmpty());
    EXPECT_EQ(128u, CapacityOf(Reserve));
}

TEST(String, StandardStringStopsAtEmbeddedNul)
{
    // The explicit length 7 keeps the NUL and the bytes after it in the std::string; without it
    // the literal would already end at "abc" and the test would show nothing.
    const std::string strText("abc\0def", 7);
    EXPECT_EQ("abc", Bytes(clString(strText)));
}

TEST(String, CopySharesUntilAppendDetaches)
{
    clString A("shared text");
    clString B(A);
    EXPECT_EQ(A.c_str(), B.c_str());
    EXPECT_EQ(2, HoldersOf(A));

    // Appending to a shared buffer must first give B its own copy. Writing in place would change A
    // as well.
    B += " and more";
    EXPECT_EQ("shared text", Bytes(A));
    EXPECT_EQ("shared text and more", Bytes(B));
    EXPECT_NE(A.c_str(), B.c_str());
    EXPECT_EQ(1, HoldersOf(A));
    EXPECT_EQ(1, HoldersOf(B));
}

TEST(String, OverwriteOfSharedTakesFreshBuffer)
{
    clString A("first");
    clString B;
    B = A;
    EXPECT_EQ(2, HoldersOf(A));
    // The pointer is kept to show that A's buffer is neither moved nor copied when B lets go of
    // it.
    const char *cpShared = A.c_str();
    B = "second";
    EXPECT_EQ("first", Bytes(A));
    EXPECT_EQ("second", Bytes(B));
    EXPECT_EQ(cpShared, A.c_str());
    EXPECT_EQ(1, HoldersOf(A));
    EXPECT_EQ(1, HoldersOf(B));
}

TEST(String, SelfAssignmentChangesNothing)
{
    clString A("self");
    const char *cpBefore = A.c_str();
    // Source and target are one object with a single holder. Releasing the old buffer before
    // taking the new one would free the very text being assigned.
    clString &Same = A;
    A = Same;
    EXPECT_EQ(cpBefore, A.c_str());
    EXPECT_EQ("self", Bytes(A));
    EXPECT_EQ(1, HoldersOf(A));
}

TEST(String, AssignmentFromOwnBytesTakesThemAsTheyWere)
{
    // Tail of a long text: the capacity shrinks while the bytes move.
    clString Own(std::string(40, 'x').append("tail").c_str());
    EXPECT_EQ(64u, CapacityOf(Own));
    // The source pointer lies inside the buffer being replaced. The text shrinks from 44 bytes to
    // 4 and the capacity from 64 to 8, so the bytes must be taken before the old buffer goes or is
    // cut.
    Own = Own.c_str() + 40;
    EXPECT_EQ("tail", Bytes(Own));
    EXPECT_EQ(8u, CapacityOf(Own));

    // The same while the buffer is shared with another string.
    clString A("abcdef");
    clString B(A);
    // Here B has to leave the shared buffer while still reading from it, and A must keep all six
    // characters.
    B = B.c_str() + 2;
    EXPECT_EQ("cdef", Bytes(B));
    EXPECT_EQ("abcdef", Bytes(A));
}

TEST(String, AppendingToItselfDoublesTheText)
{
    clString Str("abcde");
    // The length to append has to be fixed at 5 before writing starts, because the source grows
    // with the target. The result has 10 characters and needs 16 bytes.
    Str += Str;
    EXPECT_EQ("abcdeabcde", Bytes(Str));
    EXPECT_EQ(16u, CapacityOf(Str));

    // Own bytes as text, with a reallocation on the way.
    clString Grow("0123456");
    // Seven characters fill the 8-byte buffer, and six more make 13, which forces a larger one.
    // The source pointer refers to the old buffer, so that must stay readable until the copy is
    // done.
    Grow += Grow.c_str() + 1;
    EXPECT_EQ("0123456123456", Bytes(Grow));

    // A shared buffer appended to one of its holders.
    clString A("xy");
    clString B(A);
    B += A;
    EXPECT_EQ("xyxy", Bytes(B));
    EXPECT_EQ("xy", Bytes(A));
}

TEST(String, AppendingNullTouchesNothing)
{
    clString A("abc");
    clString B(A);
    // A null append must return before the detach; otherwise the pointers would differ and A would
    // be down to one holder.
    B += static_cast<const char *>(nullptr);
    EXPECT_EQ(A.c_str(), B.c_str());
    EXPECT_EQ(2, HoldersOf(A));
}

TEST(String, AppendingFollowsTheCapacityRule)
{
    clString Str("1234567");
    EXPECT_EQ(8u, CapacityOf(Str));
    // The eighth character takes the byte that held the terminator, so the buffer has to double
    // first.
    Str += "8";
    EXPECT_EQ("12345678", Bytes(Str));
    EXPECT_EQ(16u, CapacityOf(Str));
    Str += clString("9");
    EXPECT_EQ("123456789", Bytes(Str));
}

TEST(String, ConcatenationMakesANewStringOfItsOwn)
{
    const clString A("abc");
    const clString Sum = A + "defg";
    EXPECT_EQ("abcdefg", Bytes(Sum));
    EXPECT_EQ(16u, CapacityOf(Sum)); // sized for the length plus one
    EXPECT_EQ(1, HoldersOf(Sum));
    EXPECT_EQ("abc", Bytes(A));

    EXPECT_EQ("abcabc", Bytes(A + A));
    EXPECT_EQ("abc", Bytes(A + clString()));

    // With nothing to add, the result is a plain copy that still shares A's buffer.
    const clString Copy = A + static_cast<const char *>(nullptr);
    EXPECT_EQ(A.c_str(), Copy.c_str());
}

TEST(String, IndexDetachesAndRefusesTheTerminator)
{
    clString A("abc");
    clString B(A);
    // B is not const, so even a read through the index detaches it: the operator hands out access
    // to the character and cannot tell whether it will be written.
    const char cRead = B[0];
    EXPECT_EQ('a', cRead);
    EXPECT_NE(A.c_str(), B.c_str());
    EXPECT_EQ(1, HoldersOf(A));

    B[1] = 'X';
    EXPECT_EQ("aXc", Bytes(B));
    EXPECT_EQ("abc", Bytes(A));

    // Index 3 equals the length and would reach the terminator. Overwriting that would leave the
    // text without an end, so the valid range stops at length minus one.
    EXPECT_EQ("clString::operator[](): sizeIdx >= sizeStr", ThrownText([&] { B[3]; }));
    clString Empty;
    EXPECT_EQ("clString::operator[](): sizeIdx >= sizeStr", ThrownText([&] { Empty[0]; }));
}

// Compare returns exactly -1, 0 or 1, and a prefix sorts before the longer text. The case of 0xC3
// against "z" needs unsigned bytes; as signed char, 0xC3 would be negative and sort first.
TEST(String, Compare)
{
    const struct {
        const char *cpLeft;
        const char *cpRight;
        int iResult;
    } aCases[] = {
        {"a", "ab", -1}, {"ab", "a", 1},   {"abc", "abc", 0}, {"", "", 0},
        {"", "a", -1},   {"\xC3", "z", 1}, {"B", "a", -1},    {"abd", "abc", 1},
    };
    for (const auto &Case : aCases) {
        const clString Str(Case.cpLeft);
        EXPECT_EQ(Case.iResult, Str.Compare(Case.cpRight)) << Case.cpLeft << " / " << Case.cpRight;
        // The operators must agree with Compare, since a map relies on < and == giving one
        // consistent order.
        EXPECT_EQ(Case.iResult == 0, Str == Case.cpRight);
        EXPECT_EQ(Case.iResult != 0, Str != clString(Case.cpRight));
        EXPECT_EQ(Case.iResult < 0, Str < clString(Case.cpRight));
    }
}

TEST(String, CompareNoCaseFoldsAsciiOnly)
{
    EXPECT_EQ(0, clString("ABC").CompareNoCase("abc"));
    EXPECT_EQ(0, clString("Track.FLAC").CompareNoCase("track.flac"));
    EXPECT_NE(0, clString("\xC3\x89").CompareNoCase("\xC3\xA9")); // É and é
    EXPECT_NE(0, clString("abc").CompareNoCase("abcd"));
    // Folding decides the sign here: 'a' comes before 'b', while the raw bytes 0x61 and 0x42 would
    // give the opposite order.
    EXPECT_LT(clString("a").CompareNoCase("B"), 0);
}

TEST(String, MapOrderIsByteOrder)
{
    std::map<clString, int> mapKeys;
    for (const char *cpKey : {"b", "\xC3\xA9", "B", "a", "ab", ""})
        mapKeys[clString(cpKey)] = 1;
    std::vector<std::string> vecOrder;
    for (const auto &Entry : mapKeys)
        vecOrder.push_back(Bytes(Entry.first));
    // 'B' is 0x42 and sorts before 'a' at 0x61, and the two-byte letter starting with 0xC3 comes
    // last.
    const std::vector<std::string> vecExpected = {"", "B", "a", "ab", "b", "\xC3\xA9"};
    EXPECT_EQ(vecExpected, vecOrder);
}

TEST(String, Searching)
{
    const clString Str("a/b/c");
    EXPECT_EQ(1, Str.FindChar('/'));
    EXPECT_EQ(3, Str.FindLastChar('/'));
    EXPECT_EQ(-1, Str.FindChar('x'));
    EXPECT_EQ(-1, Str.FindLastChar('x'));
    // Searching for character 0 finds the terminator, so the result is the length, 5, and not -1.
    EXPECT_EQ(5, Str.FindChar(0));
    EXPECT_EQ(5, Str.FindLastChar(0));
    EXPECT_EQ(2, Str.Find("b/"));
    EXPECT_EQ(0, Str.Find(""));
    EXPECT_EQ(-1, Str.Find("c/"));

    // An empty string contains nothing, not even the empty text, whereas a non-empty one does
    // contain it.
    EXPECT_FALSE(clString().Contains(""));
    EXPECT_TRUE(Str.Contains(""));
    EXPECT_TRUE(Str.Contains("/c"));
    EXPECT_FALSE(Str.Contains("d"));
}

TEST(String, PosPtr)
{
    const clString Empty;
    EXPECT_EQ(nullptr, Empty.PosPtr("a", 0));
    // The empty string returns null before the start is checked, so even 99 does not throw. For
    // "abc" a start of 3 or more does.
    EXPECT_EQ(nullptr, Empty.PosPtr("a", 99));

    const clString Str("abc");
    // The result points into the string's own buffer, not to the place relative to the start.
    EXPECT_EQ(Str.c_str() + 2, Str.PosPtr("c", 1));
    EXPECT_EQ(nullptr, Str.PosPtr("a", 1));
    EXPECT_EQ("clString::PosPtr(): uiStart >= sizeStr", ThrownText([&] { Str.PosPtr("c", 5); }));
    EXPECT_EQ("clString::PosPtr(): uiStart >= sizeStr", ThrownText([&] { Str.PosPtr("c", 3); }));
}

TEST(String, StartsAndEndsWith)
{
    const clString Str("x.flac");
    EXPECT_TRUE(Str.StartsWith("x."));
    EXPECT_TRUE(Str.StartsWith(""));
    EXPECT_TRUE(Str.StartsWith(clString()));
    EXPECT_TRUE(Str.StartsWith(clString("x.f")));
    EXPECT_FALSE(Str.StartsWith("x.flac2"));
    EXPECT_FALSE(Str.StartsWith(clString("y")));

    EXPECT_TRUE(Str.EndsWith(""));
    EXPECT_TRUE(Str.EndsWith(".flac"));
    EXPECT_FALSE(Str.EndsWith(".FLAC"));
    // A suffix longer than the string has to be refused by length first; stepping back from the
    // end would otherwise begin before the buffer.
    EXPECT_FALSE(Str.EndsWith("longer x.flac"));
    EXPECT_TRUE(Str.EndsWithNoCase(".FLAC"));
    EXPECT_FALSE(Str.EndsWithNoCase(".WAV"));
    EXPECT_FALSE(Str.EndsWithNoCase("ax.flac"));
}

TEST(String, CharCountCountsCodePoints)
{
    const clString Str("h\xC3\xA9llo");
    EXPECT_EQ(6u, Str.GetLength());
    EXPECT_EQ(5u, Str.GetCharCount());
    // The same bytes built with 1 as the second argument count as six characters, one for each
    // byte.
    EXPECT_EQ(6u, clString("h\xC3\xA9llo", 1).GetCharCount());
}

TEST(String, NumberConstructorsAndSetters)
{
    EXPECT_EQ("-5", Bytes(clString(-5)));
    EXPECT_EQ("65535", Bytes(clString(static_cast<unsigned short>(65535))));
    EXPECT_EQ("4294967295", Bytes(clString(4294967295u)));
    EXPECT_EQ("2.5", Bytes(clString(2.5f)));
    EXPECT_EQ("0.1", Bytes(clString(0.1)));

    const struct {
        // The lambdas capture nothing, so they convert to this plain function pointer and one loop
        // can drive different setters.
        void (*pSet)(clString &);
        const char *cpText;
    } aCases[] = {
        {[](clString &S) { S.FromDouble(1e20); }, "1e+20"},
        {[](clString &S) { S.FromDouble(0.1); }, "0.1"},
        {[](clString &S) { S.FromDouble(123456789.0); }, "1.23457e+08"},
        {[](clString &S) { S.FromDouble(0.0001); }, "0.0001"},
        {[](clString &S) { S.FromDouble(-DBL_MAX); }, "-1.79769e+308"},
        {[](clString &S) { S.FromDouble(-DBL_MIN); }, "-2.22507e-308"},
        {[](clString &S) { S.FromInt(LLONG_MIN); }, "-9223372036854775808"},
        {[](clString &S) { S.FromUInt(ULLONG_MAX); }, "18446744073709551615"},
    };
    for (const auto &Case : aCases) {
        // The start text has 54 bytes and a capacity of 64, and Sharer holds the same buffer. A
        // setter therefore has to detach as well as change the size.
        clString Str("some earlier text that is longer than thirty-two bytes");
        clString Sharer(Str);
        Case.pSet(Str);
        EXPECT_EQ(Case.cpText, Bytes(Str));
        // The setters always end at 32 bytes here, even for "0.1". The longest texts listed have
        // 20 characters, so the terminator fits too.
        EXPECT_EQ(32u, CapacityOf(Str));
        EXPECT_LT(Str.GetLength(), CapacityOf(Str));
        EXPECT_EQ(0, Str.c_str()[Str.GetLength()]);
        EXPECT_EQ("some earlier text that is longer than thirty-two bytes", Bytes(Sharer));
    }
}

TEST(String, Utf16RoundTripOutsideTheBasicPlane)
{
    // a, e acute, the euro sign, a musical symbol (U+1D11E) and U+10FFFF.
    const char16_t wcaText[] = u"a\u00E9\u20AC\U0001D11E\U0010FFFF";
    const clString Str(wcaText);
    EXPECT_EQ("a\xC3\xA9\xE2\x82\xAC\xF0\x9D\x84\x9E\xF4\x8F\xBF\xBF", Bytes(Str));
    EXPECT_EQ(std::u16string(wcaText), Wide(Str));
    const char16_t *wcpWide = Str.wc_str();
    // U+1D11E less 0x10000 is 0xD11E; its upper ten bits, 0x34, give 0xD834 and its lower ten,
    // 0x11E, give 0xDD1E. Two such pairs after three single units put the terminator at index 7.
    EXPECT_EQ(0xD834, wcpWide[3]);
    EXPECT_EQ(0xDD1E, wcpWide[4]);
    EXPECT_EQ(0, wcpWide[7]);

    clString Assigned("old");
    Assigned = wcaText;
    EXPECT_EQ(Bytes(Str), Bytes(Assigned));

    clString Units;
    // Arrays of unsigned short use another overload than char16_t, and surrogate pairs must be
    // joined there as well.
    const unsigned short usaUnits[] = {0x41, 0xD834, 0xDD1E, 0};
    Units = usaUnits;
    EXPECT_EQ("A\xF0\x9D\x84\x9E", Bytes(Units));
    const unsigned short usaEmpty[] = {0};
    Units = usaEmpty;
    EXPECT_TRUE(Units.IsEmpty());
    Units = static_cast<const unsigned short *>(nullptr);
    EXPECT_TRUE(Units.IsEmpty());
    Units = static_cast<const char16_t *>(nullptr);
    EXPECT_TRUE(Units.IsEmpty());
    EXPECT_EQ(8u, CapacityOf(Units));
}

TEST(String, UnpairedSurrogatesBecomeReplacementCharacters)
{
    // The unit after a lone high surrogate must not be swallowed: 'y' has to survive, and in the
    // array ending with 0xDBFF the next unit is the terminator.
    const char16_t wcaLoneHigh[] = {u'x', 0xD800, u'y', 0};
    const char16_t wcaLoneLow[] = {0xDC00, 0};
    const char16_t wcaHighAtEnd[] = {u'x', 0xDBFF, 0};
    EXPECT_EQ("x\xEF\xBF\xBDy", Bytes(clString(wcaLoneHigh)));
    EXPECT_EQ("\xEF\xBF\xBD", Bytes(clString(wcaLoneLow)));
    EXPECT_EQ("x\xEF\xBF\xBD", Bytes(clString(wcaHighAtEnd)));
}

TEST(String, InvalidUtf8DecodesToReplacementCharacters)
{
    const char16_t R = 0xFFFD;
    // Literals are split where a hex digit follows an escape, since "\xFFb" would be read as one
    // number. A cut-off but valid start gives one mark, as with E2 82. Bytes that cannot begin or
    // continue a sequence give one each: E0 needs A0 to BF next, so E0 80 AF gives three.
    const struct {
        const char *cpBytes;
        std::u16string strWide;
    } aCases[] = {
        {"a\xFF"
         "b",
         {u'a', R, u'b'}},
        {"\xC3", {R}}, // truncated at the end
        {"\xC3"
         "a",
         {R, u'a'}},       // truncated before ASCII
        {"\xE2\x82", {R}}, // one maximal prefix, one mark
        {"\xE2\x82"
         "a",
         {R, u'a'}},
        {"\xC0\xAF", {R, R}}, // overlong forms
        {"\xE0\x80\xAF", {R, R, R}},
        {"\xED\xA0\x80", {R, R, R}},        // an encoded surrogate
        {"\xF4\x90\x80\x80", {R, R, R, R}}, // beyond U+10FFFF
        {"\x80\xBF", {R, R}},               // stray continuation bytes
        {"\xF0\x9F\x8E", {R}},
        {"\xF0\x9F\x8E\xB5", {0xD83C, 0xDFB5}}, // well-formed, for contrast
    };
    for (const auto &Case : aCases) {
        EXPECT_EQ(Case.strWide, Wide(clString(Case.cpBytes))) << Case.cpBytes;
    }
}

TEST(String, WideCopyIsPerObjectAndRefreshed)
{
    clString A("abc");
    const clString B(A);
    EXPECT_EQ(u"abc", Wide(A));
    // Wide(A) has already built the wide text for "abc", so this assignment must make it stale. B
    // shares only the bytes and keeps its own wide text.
    A = "xyz";
    EXPECT_EQ(u"xyz", Wide(A));
    EXPECT_EQ(u"abc", Wide(B));
    EXPECT_EQ(u"", Wide(clString()));
}

TEST(String, SetSizeIReservesAndKeepsTheText)
{
    clString Str("name");
    Str.COW();
    Str.SetSizeI(32);
    EXPECT_EQ(32u, CapacityOf(Str));
    EXPECT_EQ("name", Bytes(Str));
    // A request for 0 falls back to the smallest capacity, 8, which still holds "name" and its
    // terminator.
    Str.SetSizeI(0);
    EXPECT_EQ(8u, CapacityOf(Str));

    // A size too small for the text is raised so that nothing is cut.
    clString Long(std::string(40, 'q').c_str());
    Long.SetSizeI(32);
    EXPECT_EQ(std::string(40, 'q'), Bytes(Long));
    EXPECT_GT(CapacityOf(Long), Long.GetLength());
}

TEST(String, ClearAndFreshBufferOnShared)
{
    clString A(std::string(100, 'z').c_str());
    clString B(A);
    B.Clear();
    EXPECT_TRUE(B.IsEmpty());
    EXPECT_EQ(8u, CapacityOf(B));
    EXPECT_EQ(100u, A.GetLength());

    clString C(A);
    C.FOW();
    EXPECT_STREQ("", C.c_str());
    // B left the buffer through Clear() and C through FOW(), so A is its only holder again.
    EXPECT_EQ(1, HoldersOf(A));
    C = "after";
    EXPECT_EQ("after", Bytes(C));
}

TEST(String, SharedBufferReleasedOnceAcrossThreads)
{
    // Copies of one buffer are made, changed and dropped on several threads;
    // the sanitizer build reports a double free, a use after free or a leak.
    for (int iRound = 0; iRound < 20; iRound++) {
        // The vector fills itself by copying one temporary, so the eight elements start with one
        // common buffer.
        std::vector<clString> vecCopies(8, clString("the buffer all threads share"));
        std::vector<std::thread> vecThreads;
        for (size_t uIdx = 0; uIdx < vecCopies.size(); uIdx++) {
            // The index is captured by value because the loop goes on changing it. A thread
            // touches only its own element and the vector keeps its size, so the elements need no
            // lock; only the holder count is contested.
            vecThreads.emplace_back([&vecCopies, uIdx] {
                clString Local(vecCopies[uIdx]);
                for (int iStep = 0; iStep < 100; iStep++) {
                    clString Copy(Local);
                    // Copy shares with Local at this point, so the append detaches it. This
                    // happens in 34 of the 100 steps; the others only raise and lower the count.
                    if (iStep % 3 == 0) Copy += "!";
                    Local = Copy;
                }
                vecCopies[uIdx] = clString();
            });
        }
        for (std::thread &Thread : vecThreads)
            Thread.join();
        for (const clString &Copy : vecCopies)
            EXPECT_TRUE(Copy.IsEmpty());
    }
}
