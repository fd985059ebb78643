// The rate and engineering-prefix formatters, as tables.
#include "gui/rateformat.h"

#include <gtest/gtest.h>

// Rows run from the smallest prefix to the largest and pin both ends. Below 1e-12 the text stays
// in p, so 1e-13 reads "0.1p", and above T it simply grows, so 3.5e15 reads "3500T". Zero takes p
// as well.
TEST(RateFormat, EngineeringPrefixes)
{
    struct Case {
        double x;
        const char16_t *pszText;
    };
    const Case aCases[] = {
        {0.0, u"0p"},
        {1e-13, u"0.1p"},
        {5e-10, u"500p"},
        {1e-9, u"1n"},
        {2.5e-7, u"250n"},
        {1e-6, u"1\u00b5"},
        {4.7e-5, u"47\u00b5"},
        {1e-3, u"1m"},
        {0.5, u"500m"},
        {1.0, u"1"},
        {999.5, u"999.5"},
        {1000.0, u"1k"},
        {22050.0, u"22.05k"},
        {192000.0, u"192k"},
        {1411200.0, u"1.4112M"},
        {2822400.0, u"2.8224M"},
        {1e9, u"1G"},
        {1e12, u"1T"},
        {3.5e15, u"3500T"},
        // Six significant digits.
        {123456789.0, u"123.457M"},
        // Negative values take the prefix of their magnitude.
        {-2500.0, u"-2.5k"},
        {-1e-6, u"-1\u00b5"},
        {-0.25, u"-250m"},
        {-7.0, u"-7"},
    };
    for (const Case &C : aCases)
        EXPECT_EQ(formatEngineering(C.x), QString::fromUtf16(C.pszText)) << C.x;
    // The micro sign is the one character U+00B5.
    EXPECT_EQ(formatEngineering(1e-6).size(), 2);
    EXPECT_EQ(formatEngineering(1e-6).at(1).unicode(), 0x00B5);
}

// A rate is written as a base of 44.1k, 48k or 32k and its multiple.
TEST(RateFormat, SampleRateFamilies)
{
    struct Case {
        unsigned uRate;
        const char *cpText;
    };
    // 2822400 / 44100 = 64 gives "44.1k x64", and 96000 counts as 48k x2, not as 32k x3. Rates
    // below the bases, such as 22050, get the plain engineering text without a multiple.
    const Case aCases[] = {
        {44100, "44.1k x1"},    {96000, "48k x2"},       {64000, "32k x2"},     {22050, "22.05k"},
        {2822400, "44.1k x64"}, {5644800, "44.1k x128"}, {3072000, "48k x64"},  {48000, "48k x1"},
        {32000, "32k x1"},      {192000, "48k x4"},      {705600, "44.1k x16"}, {11025, "11.025k"},
        {8000, "8k"},           {24576000, "48k x512"},  {352800, "44.1k x8"},
    };
    for (const Case &C : aCases)
        EXPECT_EQ(formatSampleRate(C.uRate), C.cpText) << C.uRate;
}
