/*
 * Checks clString's text operations: tokens and lines, sub-strings, in-place edits, number
 * conversions, Latin-1 and Base64. Helpers turn results into std::string and clXString errors into
 * their message, so that comparisons cover exact bytes and wording. In the tokenizer tests the
 * order of calls matters, because Tok carries its position from one call to the next until the
 * sequence is restarted or reset. The German locale test changes process-wide state through a
 * scoped object, which puts the classic locale back before later checks run.
 */
#include "foundation/text.h"

#include <clocale>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <gtest/gtest.h>
#include <limits>
#include <locale>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "foundation/exception.h"

namespace {

// Reads the allocated size, which is reachable from a derived class only. The probe is a copy, so
// the figure stands for the original just as long as copying a clString carries sizeAlloc over.
class Probe : public clString {
public:
    explicit Probe(const clString &Other) : clString(Other) {}
    size_t Capacity() const { return sizeAlloc; }
};

size_t CapacityOf(const clString &Str)
{
    return Probe(Str).Capacity();
}

// Passes the length explicitly, so zero bytes inside the text take part in the comparison instead
// of ending it.
std::string Bytes(const clString &Str)
{
    return std::string(Str.c_str(), Str.GetLength());
}

std::vector<std::string> Texts(const std::vector<clString> &vecStrings)
{
    std::vector<std::string> vecTexts;
    for (const clString &Str : vecStrings)
        vecTexts.push_back(Bytes(Str));
    return vecTexts;
}

// Returns the message of a clXString. If nothing is thrown the result is a text that no test
// expects, and an exception of another type fails the test.
template <typename T> std::string ThrownText(T &&Operation)
{
    try {
        Operation();
    } catch (const clXString &e) {
        return e.what();
    }
    return "(nothing thrown)";
}

// SplitLines works on a clAlloc and writes into it, so each call gets a new one. The explicit size
// lets the input contain zero bytes.
std::vector<clString> SplitBytes(const std::string &strBytes)
{
    clAlloc Buffer(strBytes.data(), static_cast<int32_t>(strBytes.size()));
    return clString::SplitLines(Buffer);
}

// A decimal comma for the C++ streams, as a German user's locale has.
class CommaPunct : public std::numpunct<char> {
protected:
    char do_decimal_point() const override { return ','; }
    char do_thousands_sep() const override { return '.'; }
    // This is a byte of value 3, not the digit '3': groups of three digits. A C++ stream would
    // print 1234.5 as "1.234,5" with this facet.
    std::string do_grouping() const override { return "\3"; }
};

// Puts a German locale in force for the C library (building it into a
// temporary folder when the system has none installed) and a decimal comma
// in the C++ global locale; restores the classic locale when it goes. The C++
// side uses a facet because glibc's newlocale leaks under LOCPATH.
class GermanLocale {
public:
    // Tries the installed locale first and builds one only if that fails. The early returns leave
    // bActive false, which the test checks; the destructor still runs after them and removes the
    // folder.
    GermanLocale()
    {
        if (!Use()) {
            // mkdtemp writes the final name over the X characters, so this has to be a writable
            // array.
            char caDir[] = "/tmp/aurivale-locale-XXXXXX";
            if (mkdtemp(caDir) == nullptr) return;
            strDir = caDir;
            const std::string strCommand =
                "localedef -i de_DE -f UTF-8 " + strDir + "/de_DE.UTF-8 >/dev/null 2>&1";
            if (std::system(strCommand.c_str()) != 0) return;
            // glibc looks in LOCPATH when setlocale loads a locale, so it must be set before the
            // second Use().
            setenv("LOCPATH", strDir.c_str(), 1);
            if (!Use()) return;
        }
        // The new locale owns the facet and deletes it with its last reference. Being unnamed, it
        // leaves the C library's locale as Use() set it.
        std::locale::global(std::locale(std::locale::classic(), new CommaPunct));
        // A stream takes the global locale when it is constructed, so this one must be created
        // after the switch to show the comma.
        std::ostringstream ossProbe;
        ossProbe << 1.5;
        bActive = ossProbe.str() == "1,5";
    }
    // Puts both locales back before the folder they may have come from is deleted.
    ~GermanLocale()
    {
        std::locale::global(std::locale::classic());
        std::setlocale(LC_ALL, "C");
        // An empty strDir means the system's own locale was used, so there is no variable or
        // folder to clean up.
        if (!strDir.empty()) {
            unsetenv("LOCPATH");
            std::error_code ecIgnored;
            // The overload with an error code does not throw, which matters because an exception
            // leaving a destructor ends the program.
            std::filesystem::remove_all(strDir, ecIgnored);
        }
    }
    bool IsActive() const { return bActive; }

private:
    // The locale really is in force when the C library reads a comma.
    static bool Use()
    {
        // setlocale has to succeed first. With a decimal point in force, strtod would stop at the
        // comma and give 1.
        return std::setlocale(LC_ALL, "de_DE.UTF-8") != nullptr &&
               std::strtod("1,5", nullptr) == 1.5;
    }

    std::string strDir;
    bool bActive = false;
};

} // namespace

// -------------------------------------------------------------- tokenizer

TEST(StringTok, EmptyOrOnlyDelimitersGiveNothing)
{
    for (const char *cpText : {"", ",,,", ","}) {
        clString Str(cpText);
        // Starts non-empty to show that a call without a token also clears the output, down to the
        // smallest capacity of 8 seen in these tests.
        clString Out("previous");
        EXPECT_FALSE(Str.Tok(Out, ",", true)) << cpText;
        EXPECT_TRUE(Out.IsEmpty());
        EXPECT_EQ(8u, CapacityOf(Out));
        EXPECT_TRUE(Str.Split(",").empty());
    }
}

TEST(StringTok, SplitCollapsesDelimiterRuns)
{
    // Delimiters at the start, doubled in the middle and at the end produce no empty tokens.
    clString Str(",a,,b,");
    EXPECT_EQ((std::vector<std::string>{"a", "b"}), Texts(Str.Split(",")));
    clString Path("/usr//share/music/");
    EXPECT_EQ((std::vector<std::string>{"usr", "share", "music"}), Texts(Path.Split("/")));
    // The argument is a set of single characters, not one separator string: a space or a tab is
    // enough to split.
    clString Mixed("a b\tc");
    EXPECT_EQ((std::vector<std::string>{"a", "b", "c"}), Texts(Mixed.Split(" \t")));
}

TEST(StringTok, StatusLineKeepsTheReasonPhraseWhole)
{
    clString Line("HTTP/1.1 404 Not Found\r\n");
    // With no sequence in progress, a false flag starts one.
    EXPECT_EQ("HTTP/1.1", Bytes(Line.Tok(" ", false)));
    EXPECT_EQ("404", Bytes(Line.Tok(" ", false)));
    // The delimiter set may change between calls. The space that ended "404" is already used up,
    // and with only line breaks as delimiters the inner space of the phrase stays.
    EXPECT_EQ("Not Found", Bytes(Line.Tok("\r\n", false)));
    EXPECT_TRUE(Line.Tok("\r\n", false).IsEmpty());
    // Ends the sequence. The check after it shows that taking tokens did not alter the string
    // itself.
    Line.TokReset();
    EXPECT_EQ("HTTP/1.1 404 Not Found\r\n", Bytes(Line));
}

TEST(StringTok, HeaderValueKeepsItsColons)
{
    clString Line("Location: http://host:8080/a\r\n");
    clString Name = Line.Tok(":", false);
    clString Value = Line.Tok("\r\n", false);
    Name.Clean();
    Value.Clean();
    EXPECT_EQ("Location", Bytes(Name));
    EXPECT_EQ("http://host:8080/a", Bytes(Value));
    // Needed before the string is reused: assigning new text does not end a running sequence, as
    // the next test shows.
    Line.TokReset();

    // The next line starts a sequence of its own after the reset.
    Line = "Content-Length: 12\r\n";
    EXPECT_EQ("Content-Length", Bytes(Line.Tok(":", false)));
}

TEST(StringTok, EndStaysUntilRestartAndTextChangesDoNotReachTheSequence)
{
    clString Str("one two");
    clString Out;
    ASSERT_TRUE(Str.Tok(Out, " ", true));
    EXPECT_EQ("one", Bytes(Out));
    // The sequence goes on with the text it started on, so the next token is "two" and not a word
    // of the new text.
    Str = "changed text";
    ASSERT_TRUE(Str.Tok(Out, " ", false));
    EXPECT_EQ("two", Bytes(Out));
    // Reaching the end does not start the sequence over: further calls with a false flag keep
    // returning false and an empty token.
    for (int iCall = 0; iCall < 3; iCall++) {
        EXPECT_FALSE(Str.Tok(Out, " ", false));
        EXPECT_TRUE(Out.IsEmpty());
    }
    // A true flag starts again on the text of now.
    ASSERT_TRUE(Str.Tok(Out, " ", true));
    EXPECT_EQ("changed", Bytes(Out));
}

TEST(StringTok, CopyInTheMiddleOfASequenceStartsIdle)
{
    clString Str("a b c");
    EXPECT_EQ("a", Bytes(Str.Tok(" ", true)));
    // The copy takes over the text but not the position. Its first token is "a" again, while the
    // original moves on to "b".
    clString Copy(Str);
    EXPECT_EQ("a", Bytes(Copy.Tok(" ", false)));
    EXPECT_EQ("b", Bytes(Str.Tok(" ", false)));
}

TEST(StringTok, SplitEndsASequenceInProgress)
{
    clString Str("x y z");
    EXPECT_EQ("x", Bytes(Str.Tok(" ", true)));
    // Split gives all three parts even though "x" was already taken, and it drops the position:
    // the next Tok yields "x", not "y". Do not call it inside a Tok loop on the same string.
    EXPECT_EQ(3u, Str.Split(" ").size());
    EXPECT_EQ("x", Bytes(Str.Tok(" ", false)));
}

TEST(StringTok, TokenIntoTheStringItselfAndSingleByteFlag)
{
    clString Str("first second", 1);
    clString Out;
    ASSERT_TRUE(Str.Tok(Out, " ", true));
    EXPECT_EQ(5u, Out.GetCharCount()); // single-byte flag carried over
    // Source and output are the same object here, so the token must be taken before the string is
    // overwritten.
    ASSERT_TRUE(Str.Tok(Str, " ", false));
    EXPECT_EQ("second", Bytes(Str));
}

// ------------------------------------------------------------ sub-strings

TEST(StringSubString, Table)
{
    const clString Str("host:8080");
    EXPECT_EQ("host", Bytes(Str.SubString(0, 4)));
    EXPECT_EQ("8080", Bytes(Str.SubString(5)));
    EXPECT_EQ("t", Bytes(Str.SubString(3, 1)));
    EXPECT_EQ("", Bytes(Str.SubString(2, 0)));
    EXPECT_EQ("host:8080", Bytes(Str.SubString(0)));
    // Index 8 is the last valid one for a length of 9.
    EXPECT_EQ("9", Bytes(clString("123456789").SubString(8)));
    // Eight characters and the terminator need 9 bytes, which gives 16. The capacity follows the
    // result, not the 20-character source.
    EXPECT_EQ(16u, CapacityOf(clString(std::string(20, 'a').c_str()).SubString(4, 8)));
    EXPECT_EQ(1u, clString("\xC3\xA9", 1).SubString(0, 1).GetCharCount()); // flag carried

    const char *cpFirst = "clString::SubString(): uIdx >= sizeStr";
    const char *cpSecond = "clString::SubString(): (uIdx + uCount) > sizeStr";
    // An index equal to the length is already out of range. It is tested before the count, so
    // asking for zero characters there is refused as well.
    EXPECT_EQ(cpFirst, ThrownText([&] { Str.SubString(9); }));
    EXPECT_EQ(cpFirst, ThrownText([&] { Str.SubString(9, 0); }));
    EXPECT_EQ(cpFirst, ThrownText([] { clString().SubString(0); }));
    EXPECT_EQ(cpFirst, ThrownText([] { clString().SubString(0, 0); }));
    // 5 + 5 = 10 is beyond the length of 9. In the case below, 1 + 0xFFFFFFFF would be 0 in 32-bit
    // arithmetic and look valid.
    EXPECT_EQ(cpSecond, ThrownText([&] { Str.SubString(5, 5); }));
    // A sum beyond 32 bits must not wrap back into range.
    EXPECT_EQ(cpSecond, ThrownText([&] { Str.SubString(1, 0xFFFFFFFFu); }));
    EXPECT_EQ("host:8080", Bytes(Str));
}

// ------------------------------------------------------- in-place changes

TEST(StringAppendChar, DoublesBeforeTheTerminatorWouldReachTheCapacity)
{
    // Six characters and the terminator take 7 of 8 bytes. A seventh character would need exactly
    // 8, and the buffer already doubles then, although it would just fit.
    clString Str("abcdef");
    EXPECT_EQ(8u, CapacityOf(Str));
    Str.AppendChar('g');
    EXPECT_EQ(16u, CapacityOf(Str));
    EXPECT_EQ("abcdefg", Bytes(Str));

    clString Built;
    std::string strExpected;
    for (int iIdx = 0; iIdx < 1000; iIdx++) {
        const char cChar = static_cast<char>('a' + iIdx % 26);
        Built.AppendChar(cChar);
        strExpected.push_back(cChar);
    }
    EXPECT_EQ(strExpected, Bytes(Built));
    // Growing by doubling from 8, the first size above 1001 bytes is 1024.
    EXPECT_EQ(1024u, CapacityOf(Built));

    // B is copied from A before the change, so an append that wrote into a buffer common to both
    // would show up in A.
    clString A("xy");
    clString B(A);
    B.AppendChar('z');
    EXPECT_EQ("xy", Bytes(A));
    EXPECT_EQ("xyz", Bytes(B));
}

TEST(StringClean, TrimsAsciiWhiteSpaceOnly)
{
    const struct {
        const char *cpText;
        const char *cpClean;
    } aCases[] = {
        {" \t\r\nabc \t\r\n", "abc"},
        {"\v\fa b\v\f", "a b"},
        {"abc", "abc"},
        {"abc\xC2\xA0", "abc\xC2\xA0"}, // a UTF-8 no-break space stays
        {"", ""},
    };
    for (const auto &Case : aCases) {
        clString Str(Case.cpText);
        Str.Clean();
        EXPECT_EQ(Case.cpClean, Bytes(Str));
    }
    // An all-blank text is the extreme case: nothing is left, and the capacity falls back to 8.
    // The copy made beforehand must keep its 100 blanks.
    clString Blanks(std::string(100, ' ').c_str());
    clString Sharer(Blanks);
    Blanks.Clean();
    EXPECT_TRUE(Blanks.IsEmpty());
    EXPECT_EQ(8u, CapacityOf(Blanks));
    EXPECT_EQ(100u, Sharer.GetLength());
}

TEST(StringToLower, AsciiLettersLowerOtherBytesStay)
{
    // iSingle is the single-byte flag for the constructor. In the last row the literal is split in
    // two, because a hex escape would otherwise take the following 'A' or 'a' as one more digit.
    const struct {
        const char *cpText;
        const char *cpLower;
        int iSingle;
    } aCases[] = {
        {"Cover.JPG", "cover.jpg", 0},
        {"FOLDER.PNG", "folder.png", 1},
        {"\xC3\xA4rger \xE2\x82\xAC 1.FLAC", "\xC3\xA4rger \xE2\x82\xAC 1.flac", 0},
        {"Caf\xE9.MP3", "caf\xE9.mp3", 1},         // Latin-1 bytes, single-byte
        {"BAD\xFF\xC3NAME", "bad\xFF\xC3name", 0}, // not UTF-8: kept as they are
        {"\xF0\x9F\x8E\xB5"
         "A",
         "\xF0\x9F\x8E\xB5"
         "a",
         0},
    };
    for (const auto &Case : aCases) {
        clString Str(Case.cpText, Case.iSingle);
        // Copied before the change, to show that ToLower does not reach other strings with the
        // same text.
        clString Sharer(Str);
        Str.ToLower();
        EXPECT_EQ(Case.cpLower, Bytes(Str)) << Case.cpText;
        EXPECT_EQ(Case.cpText, Bytes(Sharer));
    }
}

TEST(StringSplitLines, MixedBreaksTrimmedNoEmptyLines)
{
    // The text has 13 characters, so a length of 14 also takes in the terminating zero. A zero
    // byte separates lines too, as the "x\0y" case below shows, and adds no line here.
    const std::string strBody("a\r\nb\rc\n\n  d  ", 14);
    const std::vector<std::string> vecExpected = {"a", "b", "c", "d"};
    EXPECT_EQ(vecExpected, Texts(SplitBytes(strBody)));
    // A UTF-8 byte order mark at the start is dropped. Its first two bytes alone are no mark and
    // stay as text, as the last check shows.
    EXPECT_EQ(vecExpected, Texts(SplitBytes("\xEF\xBB\xBF" + strBody)));
    EXPECT_TRUE(SplitBytes("\xEF\xBB\xBF").empty());
    EXPECT_TRUE(SplitBytes("").empty());
    EXPECT_TRUE(SplitBytes(" \r\n\t\n").empty());
    EXPECT_EQ((std::vector<std::string>{"x", "y"}), Texts(SplitBytes(std::string("x\0y", 3))));
    // A '#' has no special meaning; comment lines are for the caller to filter.
    EXPECT_EQ((std::vector<std::string>{"#comment", "z"}), Texts(SplitBytes("#comment\nz\n")));
    EXPECT_EQ((std::vector<std::string>{"\xEF\xBB"}), Texts(SplitBytes("\xEF\xBB")));
}

TEST(StringSplitLines, BreaksAreOverwrittenInTheBuffer)
{
    // Both bytes of the "\r\n" become zero and the text around them stays in place. A caller that
    // still needs the original breaks must keep its own copy.
    const std::string strBody("ab\r\ncd");
    clAlloc Buffer(strBody.data(), static_cast<int32_t>(strBody.size()));
    clString::SplitLines(Buffer);
    EXPECT_EQ(std::string("ab\0\0cd", 6),
              std::string(static_cast<const char *>(Buffer.GetPtr()), strBody.size()));
}

// ---------------------------------------------------------------- numbers

TEST(StringToInt, Table)
{
    // The prefix chooses the base: "0x" is hexadecimal and a leading 0 is octal, so "010" is 8 and
    // "08" is refused because 8 is no octal digit. White space is accepted in front but not
    // behind.
    const struct {
        const char *cpText;
        int32_t iValue;
    } aCases[] = {
        {"42", 42},
        {" 42", 42},
        {"\t\n42", 42},
        {"+7", 7},
        {"-7", -7},
        {"0", 0},
        {"-0", 0},
        {"0x1F", 31},
        {"0X1f", 31},
        {"010", 8},
        {"-0x10", -16},
        {"2147483647", 2147483647},
        {"-2147483648", std::numeric_limits<int32_t>::min()},
        {"0x7FFFFFFF", 2147483647},
    };
    for (const auto &Case : aCases)
        EXPECT_EQ(Case.iValue, clString(Case.cpText).ToInt()) << Case.cpText;

    // Trailing characters, no digits, or a value beyond 32 bits.
    for (const char *cpText :
         {"", " ", "42 ", "42x", "08", "0x", "x1", "+", "-", "1.0", "4 2", "2147483648",
          "-2147483649", "0x80000000", "99999999999999999999", "--1", "+-1",
          "\xC2\xA0"
          "1"}) {
        // The various failures share one message, so a caller cannot tell an overflow from text
        // that is no number.
        EXPECT_EQ("clString::ToInt(): not an integer",
                  ThrownText([&] { clString(cpText).ToInt(); }))
            << cpText;
    }
}

TEST(StringToUInt, Table)
{
    // The C function strtoul would turn "-1" into a large positive value; here a minus sign is
    // accepted for zero only, as "-0" and "-0x1" show.
    const struct {
        const char *cpText;
        uint32_t uValue;
    } aCases[] = {
        {"0", 0},
        {"4294967295", 4294967295u},
        {"0xFFFFFFFF", 4294967295u},
        {" 017", 15},
        {"+3", 3},
        {"-0", 0},
    };
    for (const auto &Case : aCases)
        EXPECT_EQ(Case.uValue, clString(Case.cpText).ToUInt()) << Case.cpText;

    for (const char *cpText : {"-1", "4294967296", "0x100000000", "", "1 ", "abc", "-0x1"}) {
        EXPECT_EQ("clString::ToUInt(): not an integer",
                  ThrownText([&] { clString(cpText).ToUInt(); }))
            << cpText;
    }
}

TEST(StringToDouble, Table)
{
    // Unlike ToInt, white space after the number is accepted. "0x1p4" is 1 times 2 to the 4th, or
    // 16, "1e-320" keeps its denormal value and "1e-999" becomes 0. The sign of "-0" is not really
    // tested here, since -0.0 equals 0.0.
    const struct {
        const char *cpText;
        double dValue;
    } aCases[] = {
        {"1.5", 1.5},      {" 1.5", 1.5},  {"1.5 ", 1.5},   {"1.5\r\n", 1.5},
        {"-2e3", -2000.0}, {"+.25", 0.25}, {"0x1p4", 16.0}, {"1e-320", 1e-320},
        {"1e-999", 0.0},   {"42", 42.0},   {"-0", -0.0},
    };
    for (const auto &Case : aCases)
        EXPECT_EQ(Case.dValue, clString(Case.cpText).ToDouble()) << Case.cpText;
    // Too large a number gives infinity with its sign and is no error, in contrast to the integer
    // conversions.
    EXPECT_EQ(std::numeric_limits<double>::infinity(), clString("1e999").ToDouble());
    EXPECT_EQ(-std::numeric_limits<double>::infinity(), clString("-1e999").ToDouble());
    EXPECT_EQ(std::numeric_limits<double>::infinity(), clString("inf").ToDouble());
    EXPECT_TRUE(std::isnan(clString("nan").ToDouble()));

    // Anything but white space after the number is refused, not cut off.
    for (const char *cpText : {"", "  ", "abc", "1.5abc", "1,5", "1.5 x", "0x", "e5", ".", "- 1"}) {
        EXPECT_EQ("clString::ToDouble(): not a double",
                  ThrownText([&] { clString(cpText).ToDouble(); }))
            << cpText;
        EXPECT_EQ("clString::ToDouble(): not a double",
                  ThrownText([&] { clString(cpText).ToFloat(); }));
    }
}

TEST(StringToFloat, RoundsToSinglePrecision)
{
    EXPECT_EQ(0.1f, clString("0.1").ToFloat());
    // 1e300 is a finite double but far above the largest float, so narrowing it gives infinity.
    EXPECT_EQ(std::numeric_limits<float>::infinity(), clString("1e300").ToFloat());
}

TEST(StringFromFloat, SeventeenDigits)
{
    // 17 significant digits are enough to get back the same double, at the price of texts like
    // 0.10000000000000001. The exponent form starts below 1e-4 and from 1e17 on: 1e16 still has 17
    // digits and is written out.
    const struct {
        double dValue;
        const char *cpText;
    } aCases[] = {
        {0.5, "0.5"},
        {44100.0, "44100"},
        {1e20, "1e+20"},
        {0.1, "0.10000000000000001"},
        {-2.0, "-2"},
        {0.0001, "0.0001"},
        {1e-5, "1.0000000000000001e-05"},
        {1e16, "10000000000000000"},
        {1e17, "1e+17"},
    };
    for (const auto &Case : aCases)
        EXPECT_EQ(Case.cpText, Bytes(clString::FromFloat(Case.dValue)));
}

TEST(StringFromFloat, EveryFiniteDoubleReadsBackExactly)
{
    // The fixed seed gives the same values in each run, so a failure can be repeated.
    std::mt19937_64 Generator(20240611);
    int iChecked = 0;
    while (iChecked < 20000) {
        // Random bit patterns reach very small and very large exponents, which random numbers from
        // a plain range would hardly do. Patterns for infinity and NaN are skipped and not
        // counted.
        const uint64_t uBits = Generator();
        double dValue;
        std::memcpy(&dValue, &uBits, sizeof(dValue));
        if (!std::isfinite(dValue)) continue;
        const clString Text = clString::FromFloat(dValue);
        // Compares bits instead of values, so even a lost sign of zero would be found.
        ASSERT_EQ(uBits, [&] {
            const double dBack = Text.ToDouble();
            uint64_t uBack;
            std::memcpy(&uBack, &dBack, sizeof(uBack));
            return uBack;
        }()) << Text.c_str();
        iChecked++;
    }
    for (double dValue :
         {std::numeric_limits<double>::denorm_min(), std::numeric_limits<double>::max(),
          -std::numeric_limits<double>::min(), 0.0, -0.0}) {
        // 0.0 and -0.0 compare equal, so the sign needs a check of its own next to the comparison
        // of values.
        EXPECT_EQ(std::signbit(dValue), std::signbit(clString::FromFloat(dValue).ToDouble()));
        EXPECT_EQ(dValue, clString::FromFloat(dValue).ToDouble());
    }
}

TEST(StringNumbers, GermanLocaleChangesNothing)
{
    clString Name("\xC3\x84RGER.FLAC");
    {
        // The inner block limits the locale's life: its destructor runs at the closing brace, on a
        // skip as well, so Classic below is lowered under the classic locale.
        GermanLocale Locale;
        if (!Locale.IsActive()) GTEST_SKIP() << "no de_DE.UTF-8 locale and none could be built";
        EXPECT_EQ(1.5, clString("1.5").ToDouble());
        EXPECT_EQ("clString::ToDouble(): not a double",
                  ThrownText([] { clString("1,5").ToDouble(); }));
        EXPECT_EQ(0.25f, clString(" 0.25 ").ToFloat());
        EXPECT_EQ("0.10000000000000001", Bytes(clString::FromFloat(0.1)));
        // A number above 999 would also reveal the grouping character, not just the decimal comma.
        EXPECT_EQ("1234.5", Bytes(clString::FromFloat(1234.5)));
        // The constructor and FromDouble are further ways to format a number and must ignore the
        // locale as well.
        EXPECT_EQ("2.5", Bytes(clString(2.5)));
        clString Set;
        Set.FromDouble(-0.5);
        EXPECT_EQ("-0.5", Bytes(Set));
        EXPECT_EQ(-16, clString("-0x10").ToInt());
        EXPECT_EQ(1000u, clString("1000").ToUInt());
        Name.ToLower();
    }
    // Lower-casing does not follow the process locale either.
    clString Classic("\xC3\x84RGER.FLAC");
    Classic.ToLower();
    EXPECT_EQ(Bytes(Classic), Bytes(Name));
    // Skips the two bytes of the first letter. How that letter is lowered is left open; the check
    // above only asks that both locales agree.
    EXPECT_EQ("rger.flac", Bytes(Name).substr(2));
}

// ----------------------------------------------------- Latin-1 and Base64

TEST(StringFromLatin1, EveryByteBecomesItsCodePoint)
{
    // Byte E9 is code point U+00E9, which takes the two bytes C3 A9 in UTF-8.
    EXPECT_EQ("A\xC3\xA9", Bytes(clString::FromLatin1("A\xE9")));
    EXPECT_EQ("", Bytes(clString::FromLatin1("")));
    // Starts at 1 because a zero byte would end the C string passed below.
    std::string strAll;
    for (int iByte = 1; iByte < 256; iByte++)
        strAll.push_back(static_cast<char>(iByte));
    const clString Text = clString::FromLatin1(strAll.c_str());
    // Code points below 256 take one UTF-16 unit each, so unit iByte - 1 must hold the value
    // iByte.
    std::u16string strWide(Text.wc_str());
    ASSERT_EQ(255u, strWide.size());
    for (int iByte = 1; iByte < 256; iByte++)
        EXPECT_EQ(iByte, strWide[iByte - 1]);
    EXPECT_EQ("clString::FromLatin1(): MultiByteToWideChar()",
              ThrownText([] { clString::FromLatin1(nullptr); }));
}

TEST(StringToBase64, Rfc4648Vectors)
{
    // The rows go through the three possible remainders: one byte left over gives "==", two give
    // "=", none gives no padding.
    const struct {
        const char *cpData;
        const char *cpBase64;
    } aCases[] = {
        {"", ""},
        {"f", "Zg=="},
        {"fo", "Zm8="},
        {"foo", "Zm9v"},
        {"foob", "Zm9vYg=="},
        {"fooba", "Zm9vYmE="},
        {"foobar", "Zm9vYmFy"},
    };
    for (const auto &Case : aCases) {
        EXPECT_EQ(Case.cpBase64, Bytes(clString::ToBase64(Case.cpData, std::strlen(Case.cpData))));
    }
    // FF FE FD splits into the 6-bit values 63, 63, 59 and 61, giving "//79". The zero byte shows
    // that the size decides where the data ends.
    const unsigned char ucaHigh[] = {0xFF, 0xFE, 0xFD, 0x00, 0x3E, 0x3F};
    EXPECT_EQ("//79AD4/", Bytes(clString::ToBase64(ucaHigh, sizeof(ucaHigh))));
    // A null pointer is accepted when the size is 0.
    EXPECT_EQ("", Bytes(clString::ToBase64(nullptr, 0)));
}

TEST(StringToBase64, LongInputIsOneLineThatDecodesBack)
{
    std::vector<unsigned char> vecData(100000);
    std::mt19937 Generator(7);
    for (unsigned char &ucByte : vecData)
        ucByte = static_cast<unsigned char>(Generator());
    // 100000, 99999 and 99998 leave remainders of 1, 0 and 2 when divided by 3, so each kind of
    // padding occurs.
    for (size_t uSize : {vecData.size(), vecData.size() - 1, vecData.size() - 2}) {
        const clString Text = clString::ToBase64(vecData.data(), uSize);
        // Four characters for each started group of three bytes: 100000 bytes make 33334 groups,
        // or 133336 characters.
        ASSERT_EQ(4 * ((uSize + 2) / 3), Text.GetLength());
        EXPECT_EQ(-1, Text.FindChar('\n'));
        // Decode by the alphabet and compare.
        const std::string strAlphabet =
            "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
        std::vector<unsigned char> vecBack;
        // uBits collects six bits per character and iBits counts those not yet written out. After
        // two characters there are 12: shifting right by 4 gives the first byte, and 4 bits wait
        // for the next. Older bits drop off the top unused.
        uint32_t uBits = 0;
        int iBits = 0;
        for (size_t uIdx = 0; uIdx < Text.GetLength() && Text.c_str()[uIdx] != '='; uIdx++) {
            const size_t uValue = strAlphabet.find(Text.c_str()[uIdx]);
            ASSERT_NE(std::string::npos, uValue);
            uBits = (uBits << 6) | static_cast<uint32_t>(uValue);
            iBits += 6;
            if (iBits >= 8) {
                iBits -= 8;
                vecBack.push_back(static_cast<unsigned char>(uBits >> iBits));
            }
        }
        EXPECT_TRUE(std::equal(vecBack.begin(), vecBack.end(), vecData.begin()));
        // Needed besides the comparison above, which covers just the bytes that were decoded and
        // would pass for a result cut short.
        EXPECT_EQ(uSize, vecBack.size());
    }
}
