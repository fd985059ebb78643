// Wildcard patterns as regular expressions agree with QRegExp's wildcard mode,
// whole and somewhere inside, case-insensitive as the browser's search uses them.
#include "gui/wildcard.h"

#include <QRegExp>
#include <QRegularExpression>

#include <gtest/gtest.h>

// Each of the 18 masks meets each of the 20 texts, 360 pairs, and each pair is compared twice:
// anchored against exactMatch and unanchored against indexIn.
TEST(WildcardPattern, AgreesWithQRegExpWildcards)
{
    // Besides the wildcards these hold characters with a meaning in regular expressions, such as
    // "(", "+", "$" and "|", which must come out of the conversion as themselves.
    const char *const apMasks[] = {"*live*", "live",  "*Live at*", "l?ve",    "*a?b*", "*[ab]c*",
                                   "[!a]*",  "[^a]*", "*[]x]*",    "*[a-c]*", "*(a*",  "c++*",
                                   "*.flac", "*\\*",  "*$^|{}*",   "*\\?",    "??",    "*"};
    const char *const apTexts[] = {"Live at Home", "alive",     "LIVE",         "lave", "xa-bz",
                                   "acx",          "bc",        "abc",          "x]y",  "b",
                                   "(ab",          "C++ Blues", "01 song.flac", "a\\b", "$^|{}",
                                   "[abc",         "]",         "ab",           "",     "a/b live"};
    for (const char *cpMask : apMasks) {
        const QRegExp rxOracle(cpMask, Qt::CaseInsensitive, QRegExp::Wildcard);
        const QString strPattern = wildcardPattern(cpMask);
        const QRegularExpression rxWhole(QRegularExpression::anchoredPattern(strPattern),
                                         QRegularExpression::CaseInsensitiveOption);
        const QRegularExpression rxInside(strPattern, QRegularExpression::CaseInsensitiveOption);
        // An invalid expression matches nothing and would agree with the oracle on all texts that
        // do not match, so validity is checked first.
        ASSERT_TRUE(rxWhole.isValid()) << cpMask << " -> " << strPattern.toStdString();
        for (const char *cpText : apTexts) {
            SCOPED_TRACE(std::string(cpMask) + " on " + cpText);
            EXPECT_EQ(rxWhole.match(cpText).hasMatch(), rxOracle.exactMatch(cpText));
            // indexIn gives the position of the match, 0 included, or -1 for none.
            EXPECT_EQ(rxInside.match(cpText).hasMatch(), rxOracle.indexIn(cpText) >= 0);
        }
    }
}

TEST(WildcardPattern, ABracketWithoutItsPartnerIsItself)
{
    // QRegExp makes these invalid expressions that match nothing; a listener
    // searching for them means the characters.
    for (const char *cpMask : {"[abc", "*]*", "*[*"}) {
        SCOPED_TRACE(cpMask);
        const QRegularExpression rxInside(wildcardPattern(cpMask));
        ASSERT_TRUE(rxInside.isValid());
        // This text holds both brackets around "abc", so it suits all three masks.
        EXPECT_TRUE(rxInside.match("x[abc]y").hasMatch());
        // Only the first mask is tested here: read as a character class it would match "abc", read
        // literally it needs the bracket.
        EXPECT_FALSE(rxInside.match("abc").hasMatch() && std::string(cpMask) == "[abc");
    }
}
