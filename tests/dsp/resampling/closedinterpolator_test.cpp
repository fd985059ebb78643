// clClosedInterpolator: the block timing of both schemes, priming and reset, the delay and
// accuracy against analytic sines, split invariance, and the refused set-ups.
#include "dsp/resampling/closedinterpolator.h"

#include "dsp/dspop/dspop.h"

#include "tests/support/error_text.h"
#include "tests/support/resample_analysis.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <random>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <vector>

namespace {

class clClosedAccess : public clClosedInterpolator {
public:
    int32_t OutHeld() const { return OutFifo.GetCount(); }
    int32_t InHeld() const { return InFifo.GetCount(); }
};

TEST(ClosedInterpolator, BlockTimingPrimingAndReset)
{
    clClosedAccess Normal;
    Normal.Initialize(16, 16384, 1);
    std::vector<double> In(4704, 0.1), Out(4704 * 16);
    EXPECT_FALSE(Normal.Process(Out.data(), 75264, In.data(), 4704));
    EXPECT_EQ(Normal.OutHeld(), 65536);
    EXPECT_TRUE(Normal.Process(Out.data(), 75264, In.data(), 4704));

    // A first call shorter than N = L/4 is primed to exactly N: one block, nothing left.
    clClosedAccess Short;
    Short.Initialize(2, 1024, 1);
    EXPECT_FALSE(Short.Process(Out.data(), 1000, In.data(), 100));
    EXPECT_EQ(Short.OutHeld(), 512);
    EXPECT_EQ(Short.InHeld(), 0);

    // After Initialize the first call with a block of N completes a block; after Reset
    // (no priming) the same happens only one call later with short calls.
    auto CallsUntilOutput = [&](clClosedInterpolator &Object) {
        for (int32_t lCall = 1; lCall < 100; lCall++)
            if (Object.Process(Out.data(), 200, In.data(), 100)) return lCall;
        return -1;
    };
    clClosedInterpolator Fresh;
    Fresh.Initialize(2, 1024, 1);
    const int32_t lFresh = CallsUntilOutput(Fresh);
    Fresh.Reset();
    const int32_t lAfterReset = CallsUntilOutput(Fresh);
    EXPECT_EQ(lFresh, 1);
    EXPECT_GT(lAfterReset, lFresh);
    // 256 new inputs per block at 100 per call: the third call completes the first block.
    EXPECT_EQ(lAfterReset, 3);

    // A first call of 0 samples is primed with N = L/2 zeros (fast scheme): one block of
    // M/2 outputs. After Reset, srcLen 0 and a negative count find nothing: false, nothing
    // written.
    clClosedAccess Empty;
    Empty.Initialize(4, 256, 0);
    EXPECT_TRUE(Empty.Process(Out.data(), 4, In.data(), 0));
    EXPECT_EQ(Empty.OutHeld(), 2 * 256 - 4);
    Empty.Reset();
    Out[0] = 42;
    EXPECT_FALSE(Empty.Process(Out.data(), 4, In.data(), 0));
    EXPECT_FALSE(Empty.Process(Out.data(), 4, In.data(), -3));
    EXPECT_EQ(Empty.InHeld(), 0);
    EXPECT_EQ(Out[0], 42);
    // Before any Initialize nothing happens.
    clClosedAccess Never;
    EXPECT_FALSE(Never.Process(Out.data(), 4, In.data(), 100));
    EXPECT_EQ(Never.InHeld(), 0);
    EXPECT_FALSE(Never.IsCuda());
}

// Runs the interpolator over x in calls of the given sizes (the first call lFirst), with
// dstLen = srcLen x factor; the outputs of the calls that return true, in order, are the
// interpolator's output stream (a false call takes nothing).
template <typename T>
std::vector<T> RunCalls(clClosedInterpolator &Object, const std::vector<T> &In, int32_t lFactor,
                        int32_t lFirst, const std::vector<int32_t> &Sizes)
{
    std::vector<T> Out;
    size_t uPos = 0, uCall = 0;
    while (uPos < In.size()) {
        const int32_t lLen = std::min<int32_t>(uPos == 0 ? lFirst : Sizes[uCall++ % Sizes.size()],
                                               static_cast<int32_t>(In.size() - uPos));
        std::vector<T> Block(static_cast<size_t>(lLen) * lFactor, T(0));
        if (Object.Process(Block.data(), lLen * lFactor, In.data() + uPos, lLen))
            Out.insert(Out.end(), Block.begin(), Block.end());
        uPos += static_cast<size_t>(lLen);
    }
    return Out;
}

// The output at index o is the input at o/factor - D, D = L/2 (normal) or L/4 (fast). Against
// the analytic upsampled sine the error is what a block transform leaves: the windowed
// block's leakage above the input's Nyquist frequency is cut off, not interpolated. First run
// at L 4096: -129.6, -118.7, -113.9 and -113.6 dB of the amplitude for the four cases below;
// the baseline is -110 dB, well below the -100 dB a listener could hear at the loudest.
TEST(ClosedInterpolator, MatchesTheAnalyticUpsampledSine)
{
    struct clCase {
        int32_t lFactor, lLength, bNormal;
        double dFrequency;
    };
    const clCase Cases[] = {
        {2, 4096, 1, 1000},
        {2, 4096, 0, 15000},
        {16, 4096, 1, 19000},
        {16, 4096, 0, 7000},
    };
    for (const clCase &Case : Cases) {
        const double dRate = 44100;
        const int32_t lFirst = 5000; // above N: no priming
        const std::vector<double> In = resample_analysis::Sine(60000, dRate, Case.dFrequency);
        clClosedInterpolator Object;
        Object.Initialize(Case.lFactor, Case.lLength, Case.bNormal);
        const std::vector<double> Out = RunCalls(Object, In, Case.lFactor, lFirst, {4704});
        const double dDelay = Case.bNormal ? Case.lLength / 2.0 : Case.lLength / 4.0;
        const long double ldStep = 2 * std::acos(-1.0L) * Case.dFrequency / dRate;
        double dWorst = 0;
        // From the first output whose blocks all lay inside the signal, to the last written.
        const size_t uBegin = static_cast<size_t>((dDelay + 2 * Case.lLength) * Case.lFactor);
        for (size_t o = uBegin;
             o + static_cast<size_t>(8 * Case.lLength * Case.lFactor) < Out.size(); o++) {
            const long double t = static_cast<long double>(o) / Case.lFactor - dDelay;
            dWorst = std::max(dWorst,
                              std::fabs(Out[o] - static_cast<double>(0.5L * std::sin(ldStep * t))));
        }
        const double dErrorDb = 20 * std::log10(dWorst / 0.5);
        std::printf("factor %d L %d %s %.0f Hz: error %.1f dB\n", Case.lFactor, Case.lLength,
                    Case.bNormal ? "normal" : "fast", Case.dFrequency, dErrorDb);
        EXPECT_LT(dErrorDb, -110.0);
    }
}

TEST(ClosedInterpolator, FactorOneIsADelay)
{
    for (const int32_t bNormal : {1, 0}) {
        const int32_t lLength = 1024;
        std::mt19937_64 Gen(9);
        std::uniform_real_distribution<double> Dist(-1, 1);
        std::vector<double> In(20000);
        for (double &Value : In)
            Value = Dist(Gen);
        clClosedInterpolator Object;
        Object.Initialize(1, lLength, bNormal);
        const std::vector<double> Out = RunCalls(Object, In, 1, 3000, {333});
        const size_t uDelay = bNormal ? lLength / 2 : lLength / 4;
        for (size_t o = 3 * lLength; o + 2 * lLength < Out.size(); o++)
            ASSERT_NEAR(Out[o], In[o - uDelay], 1e-14) << o;
    }
}

TEST(ClosedInterpolator, OutputDoesNotDependOnTheCalls)
{
    std::mt19937_64 Gen(4);
    std::uniform_real_distribution<float> Dist(-1, 1);
    std::vector<float> In(30000);
    for (float &Value : In)
        Value = Dist(Gen);
    for (const int32_t bNormal : {1, 0}) {
        clClosedInterpolator One, Many;
        One.Initialize(4, 2048, bNormal);
        Many.Initialize(4, 2048, bNormal);
        std::vector<float> Whole(In.size() * 4);
        One.Process(Whole.data(), 0, In.data(), static_cast<int32_t>(In.size()));
        // What the whole input makes: take it all from a second object fed in pieces.
        std::vector<float> Pieces;
        std::uniform_int_distribution<int32_t> Size(1, 3000);
        size_t uPos = 0;
        bool bFirst = true;
        while (uPos < In.size()) {
            const int32_t lLen =
                bFirst ? static_cast<int32_t>(In.size() < 5000 ? In.size() : 5000)
                       : std::min<int32_t>(Size(Gen), static_cast<int32_t>(In.size() - uPos));
            bFirst = false;
            Many.Process(Whole.data(), 0, In.data() + uPos, lLen);
            uPos += static_cast<size_t>(lLen);
        }
        // Both hold the same outputs: drain them in one call each.
        clClosedAccess &OneAccess =
            static_cast<clClosedAccess &>(static_cast<clClosedInterpolator &>(One));
        (void)OneAccess;
        std::vector<float> A(In.size() * 4), B(In.size() * 4);
        int32_t lReady = 0;
        for (int32_t n = static_cast<int32_t>(A.size()); n > 0; n -= 512)
            if (One.Process(A.data(), n, In.data(), 0)) {
                lReady = n;
                break;
            }
        ASSERT_GT(lReady, 0);
        ASSERT_TRUE(Many.Process(B.data(), lReady, In.data(), 0));
        A.resize(static_cast<size_t>(lReady));
        B.resize(static_cast<size_t>(lReady));
        EXPECT_EQ(A, B) << bNormal;
    }
}

TEST(ClosedInterpolator, RefusedSetUps)
{
    EXPECT_FALSE(IsPowerOfTwo(0));
    EXPECT_FALSE(IsPowerOfTwo(-4));
    EXPECT_TRUE(IsPowerOfTwo(1));
    EXPECT_TRUE(IsPowerOfTwo(2));
    EXPECT_FALSE(IsPowerOfTwo(6));
    EXPECT_TRUE(IsPowerOfTwo(1024));
    EXPECT_FALSE(IsPowerOfTwo(INT32_MIN));

    std::unique_ptr<clClosedInterpolator> Object(closedinterpolator_new());
    Object->Initialize(2, 256, 1);
    EXPECT_EQ(ErrorText([&] { Object->Initialize(0, 256, 1); }),
              "clClosedInterpolator::Initialize(): lFactor <= 0");
    const std::string strPower =
        "clClosedInterpolator::Initialize(): lFactor or lLength not a power of two";
    EXPECT_EQ(ErrorText([&] { Object->Initialize(3, 16384, 1); }), strPower);
    EXPECT_EQ(ErrorText([&] { Object->Initialize(6, 16384, 1); }), strPower);
    EXPECT_EQ(ErrorText([&] { Object->Initialize(2, 1000, 1); }), strPower);
    EXPECT_EQ(ErrorText([&] { Object->Initialize(3, 1048576 / 3, 1); }), strPower);
    EXPECT_EQ(ErrorText([&] { Object->Initialize(2, 2, 1); }), strPower);
    EXPECT_EQ(ErrorText([&] { Object->Initialize(1024, 131072, 1); }),
              "clClosedInterpolator::Initialize(): lFactor * lLength too large");
    // Nothing changed: still the x2 object of L 256.
    EXPECT_EQ(Object->GetLength(), 256);
    std::vector<double> In(64, 0.5), Out(128);
    EXPECT_TRUE(Object->Process(Out.data(), 128, In.data(), 64));
    EXPECT_FALSE(Object->Process(Out.data(), 128, In.data(), 0));
}

// The engine's blocks (4704 frames) through primed objects of the three schemes the engine
// uses: every call from the first to the hundredth delivers its share, the stream that of
// one long call. Unprimed, the fast and the long schemes refuse calls after their first
// output.
TEST(ClosedInterpolator, PrimedObjectsDeliverEveryBlock)
{
    struct Case {
        int32_t lFactor;
        int32_t lLength;
        int32_t bNormal;
        bool bGapsUnprimed;
    };
    const Case Cases[] = {{16, 16384, 1, false}, {16, 16384, 0, true}, {4, 1048576 / 4, 1, true}};
    constexpr int32_t kBlock = 4704, kCalls = 100;
    const std::vector<double> In =
        resample_analysis::Sine(size_t{kBlock} * kCalls, 44100, 1000, 0.5);
    for (const Case &C : Cases) {
        SCOPED_TRACE(testing::Message() << C.lFactor << " " << C.lLength << " " << C.bNormal);
        const int32_t lOut = kBlock * C.lFactor;
        std::vector<double> Stream(In.size() * static_cast<size_t>(C.lFactor));
        for (const bool bPrime : {false, true}) {
            clClosedInterpolator Blocks;
            Blocks.Initialize(C.lFactor, C.lLength, C.bNormal);
            if (bPrime) Blocks.Prime();
            int32_t lFirst = -1, lRefused = 0;
            for (int32_t lCall = 0; lCall < kCalls; lCall++) {
                const bool bDone = Blocks.Process(Stream.data() + size_t(lOut) * lCall, lOut,
                                                  In.data() + size_t{kBlock} * lCall, kBlock);
                if (bDone && lFirst < 0) lFirst = lCall;
                if (!bDone && lFirst >= 0) lRefused++;
            }
            if (!bPrime) {
                EXPECT_EQ(lRefused > 0, C.bGapsUnprimed);
                continue;
            }
            EXPECT_EQ(lFirst, 0);
            EXPECT_EQ(lRefused, 0);
            clClosedInterpolator Long;
            Long.Initialize(C.lFactor, C.lLength, C.bNormal);
            Long.Prime();
            std::vector<double> Whole(Stream.size());
            ASSERT_TRUE(Long.Process(Whole.data(), static_cast<int32_t>(Whole.size()), In.data(),
                                     static_cast<int32_t>(In.size())));
            EXPECT_EQ(Stream, Whole);
            // After Reset priming holds the same way.
            Blocks.Reset();
            Blocks.Prime();
            for (int32_t lCall = 0; lCall < 20; lCall++)
                ASSERT_TRUE(Blocks.Process(Stream.data(), lOut, In.data(), kBlock)) << lCall;
        }
    }
}

} // namespace

namespace {

// The blocks in the vector library's own transforms: the window, FFTForward of L values,
// the spectrum at the bottom of M/2 + 1 zero bins, FFTInverse of M values, and the
// schemes' overlap, for an unprimed object whose first call brings at least one block.
template <typename T>
std::vector<T> TextbookBlocks(const std::vector<T> &In, int32_t lFactor, int32_t lLength,
                              int32_t bNormal)
{
    using Complex = std::conditional_t<std::is_same_v<T, double>, clDSPComplexD, clDSPComplexF>;
    const int32_t lBlock = lFactor * lLength;
    const int32_t lKeep = bNormal != 0 ? lLength / 4 * 3 : lLength / 2;
    const int32_t lNew = lLength - lKeep;
    const int32_t lQuarter = lBlock / 4;
    std::unique_ptr<clDSPOp> Ops(dspop_new()), Short(dspop_new()), Long(dspop_new());
    Short->FFTInitialize(lLength, true);
    Long->FFTInitialize(lBlock, true);
    std::vector<T> Window(static_cast<size_t>(lLength)), Work(static_cast<size_t>(lBlock));
    Ops->WinTukey(Window.data(), T(0.5), lLength);
    std::vector<Complex> Spectrum(static_cast<size_t>(lBlock / 2 + 1), Complex{0, 0});
    std::vector<T> Overlap(static_cast<size_t>(lQuarter), T(0)), Out;
    std::vector<T> Stream(static_cast<size_t>(lKeep), T(0));
    Stream.insert(Stream.end(), In.begin(), In.end());
    for (size_t uStart = 0; uStart + static_cast<size_t>(lLength) <= Stream.size();
         uStart += static_cast<size_t>(lNew)) {
        std::copy_n(Stream.begin() + static_cast<std::ptrdiff_t>(uStart), lLength, Work.begin());
        Ops->Mul(Work.data(), Window.data(), lLength);
        Short->FFTForward(Spectrum.data(), Work.data());
        Long->FFTInverse(Work.data(), Spectrum.data());
        if (bNormal != 0) {
            for (int32_t i = 0; i < lQuarter; i++)
                Out.push_back((Overlap[i] + Work[lQuarter + i]) * T(0.5));
            std::copy_n(Work.begin() + 2 * lQuarter, lQuarter, Overlap.begin());
        } else {
            Out.insert(Out.end(), Work.begin() + lQuarter, Work.begin() + 3 * lQuarter);
        }
    }
    return Out;
}

template <typename T> void CheckTextbook(int32_t lFactor, int32_t lLength, int32_t bNormal)
{
    std::mt19937 Gen(static_cast<uint32_t>(lFactor * 131 + lLength + bNormal));
    std::normal_distribution<double> Dist(0.0, 0.3);
    const int32_t lNew = bNormal != 0 ? lLength / 4 : lLength / 2;
    std::vector<T> In(static_cast<size_t>(6 * lNew));
    for (size_t i = 0; i < In.size(); i++)
        // Silence in the middle: blocks of zeros and blocks that are partly zero.
        In[i] = i >= In.size() / 3 && i < In.size() / 3 + 2 * static_cast<size_t>(lLength)
                    ? T(0)
                    : static_cast<T>(Dist(Gen));
    const std::vector<T> Expected = TextbookBlocks(In, lFactor, lLength, bNormal);
    clClosedInterpolator Object;
    Object.Initialize(lFactor, lLength, bNormal);
    std::vector<T> Got(Expected.size());
    ASSERT_TRUE(Object.Process(Got.data(), static_cast<int32_t>(Got.size()), In.data(),
                               static_cast<int32_t>(In.size())));
    EXPECT_EQ(std::memcmp(Got.data(), Expected.data(), Got.size() * sizeof(T)), 0)
        << "factor " << lFactor << " length " << lLength << " normal " << bNormal;

    // The same input in calls of other sizes, each asking for its input's worth of output
    // (refused calls leave theirs held for the next): the same numbers in the same order.
    clClosedInterpolator Pieces;
    Pieces.Initialize(lFactor, lLength, bNormal);
    const int32_t kSizes[] = {3 * lNew, 7, lNew + 1, 2 * lNew + 3, lNew / 2 + 1};
    std::vector<T> Joined, Out;
    size_t uPos = 0;
    for (int32_t lCall = 0; uPos < In.size(); lCall++) {
        const int32_t lIn =
            std::min<int32_t>(kSizes[lCall % 5], static_cast<int32_t>(In.size() - uPos));
        Out.assign(static_cast<size_t>(lIn) * lFactor, T(0));
        if (Pieces.Process(Out.data(), lIn * lFactor, In.data() + uPos, lIn))
            Joined.insert(Joined.end(), Out.begin(), Out.end());
        uPos += static_cast<size_t>(lIn);
    }
    ASSERT_LE(Joined.size(), Expected.size());
    ASSERT_GT(Joined.size(), 0U);
    EXPECT_EQ(std::memcmp(Joined.data(), Expected.data(), Joined.size() * sizeof(T)), 0)
        << "in pieces: factor " << lFactor << " length " << lLength << " normal " << bNormal;
}

TEST(ClosedInterpolator, BitForBitTheVectorLibrarysTransforms)
{
    const struct {
        int32_t lFactor, lLength;
    } kCases[] = {{1, 16}, {2, 64}, {4, 256}, {8, 32}, {16, 1024}, {64, 64}, {128, 16}};
    for (const auto &c : kCases)
        for (int32_t bNormal = 0; bNormal < 2; bNormal++) {
            CheckTextbook<double>(c.lFactor, c.lLength, bNormal);
            CheckTextbook<float>(c.lFactor, c.lLength, bNormal);
        }
}

} // namespace
