// The delay lines: the delay of each size, the fill, Clear on a running line, and the
// refusals that keep the old line.
#include "dsp/modulation/delayline.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <vector>

namespace {

// Drives the line through one of its three entry points: 0 is a block into a separate output, 1 a
// block in place, 2 sample by sample. In is taken by value, so the in-place form changes only a
// copy.
template <typename T> std::vector<T> Through(clDelayLine<T> &Line, std::vector<T> In, int iForm)
{
    std::vector<T> Out(In.size());
    if (iForm == 0) {
        Line.Process(Out.data(), In.data(), static_cast<int32_t>(In.size()));
    } else if (iForm == 1) {
        Line.Process(In.data(), static_cast<int32_t>(In.size()));
        Out = In;
    } else {
        for (size_t i = 0; i < In.size(); i++)
            Line.ProcessSample(&Out[i], &In[i]);
    }
    return Out;
}

TEST(DelayLine, DelaysBySizeMinusOne)
{
    // A size of n delays by n - 1 samples: size 3 with fill -1.5 gives -1.5 twice, then 1 and 2.
    // Sizes 0 and 1 do not delay, so the fill of 9 never appears, and size 6 outlasts the four
    // samples and gives only fill.
    struct {
        int32_t lSize;
        double dFill;
        std::vector<double> Out;
    } const Cases[] = {
        {0, 0, {1, 2, 3, 4}}, {1, 9, {1, 2, 3, 4}},          {2, 0, {0, 1, 2, 3}},
        {3, 0, {0, 0, 1, 2}}, {3, -1.5, {-1.5, -1.5, 1, 2}}, {6, 7, {7, 7, 7, 7}},
    };
    for (const auto &C : Cases) {
        for (int iForm = 0; iForm < 3; iForm++) {
            clDelayLine<double> Line;
            Line.SetSize(C.lSize, C.dFill);
            EXPECT_EQ(Through(Line, {1, 2, 3, 4}, iForm), C.Out) << C.lSize << " form " << iForm;
        }
    }
    // An unsized line passes through.
    clDelayLine<double> Empty;
    EXPECT_EQ(Through(Empty, {5, 6}, 2), (std::vector<double>{5, 6}));
}

TEST(DelayLine, ByteLineFillsWithTheIdlePattern)
{
    clDelayLine<unsigned char> Line;
    // Size 2 holds back one byte, so the 3 that ends the first block comes out at the start of the
    // second.
    Line.SetSize(2, 0xAA);
    EXPECT_EQ(Through<unsigned char>(Line, {1, 2, 3}, 0), (std::vector<unsigned char>{0xAA, 1, 2}));
    // The ring carries over between blocks.
    EXPECT_EQ(Through<unsigned char>(Line, {4, 5}, 1), (std::vector<unsigned char>{3, 4}));
}

TEST(DelayLine, ClearRestartsARunningLine)
{
    clDelayLine<double> Line;
    Line.SetSize(4, 0);
    Through(Line, {1, 2, 3, 4, 5, 6}, 0);
    // The line still holds 4, 5 and 6 here. Clear must replace all three, so three fills come out
    // before the 10.
    Line.Clear(5);
    EXPECT_EQ(Through(Line, {10, 11, 12, 13, 14}, 2), (std::vector<double>{5, 5, 5, 10, 11}));
}

TEST(DelayLine, RefusalsKeepTheOldLine)
{
    clDelayLine<double> Line;
    Line.SetSize(2, 0);
    Through(Line, {1, 2}, 0);
    try {
        Line.SetSize(-1, 0);
        // FAIL() returns from the test instead of throwing, so the catch below cannot swallow it.
        FAIL();
    } catch (const std::runtime_error &e) {
        EXPECT_STREQ(e.what(), "clDelayLine::SetSize(): lNewSize < 0");
    }
    EXPECT_EQ(Line.GetSize(), 2);
    // The 2 stored before the refused SetSize comes out first, so the contents survived as well as
    // the size.
    EXPECT_EQ(Through(Line, {3, 4}, 0), (std::vector<double>{2, 3}));
    double d = 1;
    for (int32_t lCount : {0, -4}) {
        try {
            Line.Process(&d, &d, lCount);
            FAIL();
        } catch (const std::range_error &e) {
            EXPECT_STREQ(e.what(), "clDelayLine::Process(): lCount <= 0");
        }
        EXPECT_THROW(Line.Process(&d, lCount), std::range_error);
    }
    // The stored 4 comes out, so none of the refused calls took in a sample.
    EXPECT_EQ(Through(Line, {5}, 2), (std::vector<double>{4}));
}

} // namespace
