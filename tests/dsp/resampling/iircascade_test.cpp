// clIIRCascade: stream splits, the empty cascade, reset and the uninitialised refusal.
#include "dsp/resampling/iircascade.h"

#include "dsp/dspop/dspop.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <memory>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

// Two resonant sections with the feedback terms as added coefficients: poles at radius 0.95
// and 0.8.
const double kCoeffs[10] = {0.1, 0.2,  0.1, 2 * 0.95 * std::cos(0.3), -0.95 * 0.95,
                            0.5, -0.3, 0.0, 2 * 0.8 * std::cos(1.1),  -0.64};

std::vector<double> Noise(size_t count)
{
    std::mt19937_64 Gen(3);
    std::uniform_real_distribution<double> Dist(-1, 1);
    std::vector<double> Values(count);
    for (double &Value : Values)
        Value = Dist(Gen);
    return Values;
}

TEST(IIRCascade, BlockSizesGiveTheSameOutput)
{
    const std::vector<double> In = Noise(5000);
    clIIRCascade Whole;
    Whole.Initialize(kCoeffs, 2);
    std::vector<double> Reference = In;
    Whole.Process(Reference.data(), static_cast<int32_t>(Reference.size()));
    for (const int32_t lBlock : {1, 7, 1000}) {
        clIIRCascade Split;
        Split.Initialize(kCoeffs, 2);
        std::vector<double> Out = In;
        for (size_t uPos = 0; uPos < Out.size(); uPos += static_cast<size_t>(lBlock))
            Split.Process(Out.data() + uPos,
                          static_cast<int32_t>(std::min<size_t>(lBlock, Out.size() - uPos)));
        EXPECT_EQ(Out, Reference) << lBlock;
    }
    // Reset keeps the coefficients and clears the state: the same output again.
    Whole.Reset();
    std::vector<double> Again = In;
    Whole.Process(Again.data(), static_cast<int32_t>(Again.size()));
    EXPECT_EQ(Again, Reference);
    // One section by hand: y = b0 x + b1 x1 + b2 x2 + a1 y1 + a2 y2.
    clIIRCascade One;
    One.Initialize(kCoeffs, 1);
    std::vector<double> Out = In;
    One.Process(Out.data(), 100);
    double x1 = 0, x2 = 0, y1 = 0, y2 = 0;
    for (size_t n = 0; n < 100; n++) {
        const double y = kCoeffs[0] * In[n] + kCoeffs[1] * x1 + kCoeffs[2] * x2 + kCoeffs[3] * y1 +
                         kCoeffs[4] * y2;
        EXPECT_NEAR(Out[n], y, 1e-12) << n;
        x2 = x1;
        x1 = In[n];
        y2 = y1;
        y1 = y;
    }
}

TEST(IIRCascade, EmptyAndUninitialised)
{
    clIIRCascade Cascade;
    std::vector<double> Data = {1, 2, 3};
    try {
        Cascade.Process(Data.data(), 3);
        ADD_FAILURE() << "no error";
    } catch (const std::runtime_error &Error) {
        EXPECT_EQ(std::string(Error.what()), "clIIRCascade::Process(): !bInitialized");
    }
    Cascade.Initialize(kCoeffs, 0);
    Cascade.Process(Data.data(), 3);
    EXPECT_EQ(Data, (std::vector<double>{1, 2, 3}));
    Cascade.Initialize(kCoeffs, 2);
    Cascade.Uninitialize();
    EXPECT_THROW(Cascade.Process(Data.data(), 3), std::runtime_error);
}

// Any number of sections (fewer than, as many as and more than one vector holds) in blocks
// shorter and longer than the chain: the numbers IIRFilterBiquad gives section after
// section, in every vector build.
TEST(IIRCascade, SectionAfterSectionExactly)
{
    std::mt19937_64 Gen(11);
    std::uniform_real_distribution<double> Pole(0.3, 0.97), Angle(0.05, 3.0), Gain(-1, 1);
    const std::vector<double> In = Noise(5000);
    const size_t Blocks[] = {1, 0, 3, 17, 2, 900, 9, 4096};
    // Every kernel the processor offers: the AVX-512 one (where present) and the others.
    for (const bool bAvx512 : {true, false})
        for (const int32_t lSections : {1, 3, 4, 5, 8, 9, 10, 13, 16, 17, 25, 32, 33, 40}) {
            SCOPED_TRACE(lSections);
            SCOPED_TRACE(bAvx512);
            iir_cascade_allow_avx512(bAvx512);
            std::vector<double> Coeffs;
            for (int32_t s = 0; s < lSections; s++) {
                const double r = Pole(Gen), w = Angle(Gen);
                for (const double c :
                     {Gain(Gen), Gain(Gen), Gain(Gen), 2 * r * std::cos(w), -r * r})
                    Coeffs.push_back(c);
            }
            clIIRCascade Cascade;
            Cascade.Initialize(Coeffs.data(), lSections);
            std::vector<std::unique_ptr<clDSPOp>> Sections;
            for (int32_t s = 0; s < lSections; s++) {
                Sections.emplace_back(dspop_new());
                Sections.back()->IIRInitialize(Coeffs.data() + 5 * s);
            }
            for (int32_t lRound = 0; lRound < 2; lRound++) {
                std::vector<double> Got = In, Expected = In;
                size_t uPos = 0, uBlock = 0;
                while (uPos < In.size()) {
                    const size_t uCount =
                        std::min(Blocks[uBlock++ % std::size(Blocks)], In.size() - uPos);
                    Cascade.Process(Got.data() + uPos, static_cast<int32_t>(uCount));
                    for (const auto &Section : Sections)
                        Section->IIRFilterBiquad(Expected.data() + uPos,
                                                 static_cast<int32_t>(uCount));
                    uPos += uCount;
                }
                ASSERT_EQ(Got, Expected) << lRound;
                // Reset clears every section's state alike.
                Cascade.Reset();
                for (const auto &Section : Sections)
                    Section->IIRReset();
            }
        }
    iir_cascade_allow_avx512(true);
}

} // namespace
