// clFilter: block geometry, exact linear convolution in both schemes and precisions, the
// designed responses and their read-back, the band, brick-wall and pink designs, and the
// refused set-ups and calls.
#include "dsp/resampling/filter.h"

#include "foundation/exception.h"
#include "tests/support/error_text.h"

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

// Drives clFilter with seeded noise and hand-made responses and compares the results with values
// worked out here. The derived class only publishes inherited sizes, so a test can compute the
// expected lag from the filter's own geometry. Stream primes a newly set-up filter and then
// alternates Put and Get; the convolution and delay tests compare its output with a reference
// shifted by that lag. The response tests bypass the sample path and go through SetResponse and
// GetResponse instead. A set-up call has to succeed before samples can flow, and a refused one
// leaves the filter unusable until the next good one.
class clFilterAccess : public clFilter {
public:
    int32_t Size() const { return lSize; }
    int32_t Half() const { return lHalf; }
    int32_t HistoryLength() const { return lHistory; }
    int32_t Save() const { return lSave; }
    int32_t RespBins() const { return lRespBins; }
    int32_t SpecBins() const { return lSpecBins; }
    int32_t Length() const { return lLength; }
};

// Values are drawn as double and then cast, so the float and double runs with one seed use the
// same sequence up to rounding. Fixed seeds keep a failure repeatable.
template <typename T> std::vector<T> Noise(size_t count, uint64_t uSeed)
{
    std::mt19937_64 Gen(uSeed);
    std::uniform_real_distribution<double> Dist(-1, 1);
    std::vector<T> Values(count);
    for (T &Value : Values)
        Value = static_cast<T>(Dist(Gen));
    return Values;
}

TEST(Filter, Geometry)
{
    struct clCase {
        int32_t lLength, lType;
        int32_t lSize, lHistory, lSave, lDelay;
    };
    // The length is rounded up to a power of two, at least 32 for type 2 and 16 for type 1, and
    // that is the block size. Type 2 transforms two blocks and type 1 four: 100 taps give 128, so
    // N is 256 or 512. History plus Save equals N in each row, and the delay equals Save.
    const clCase Cases[] = {
        {100, 2, 256, 128, 128, 128}, {100, 1, 512, 384, 128, 128}, {1, 2, 64, 32, 32, 32},
        {32, 2, 64, 32, 32, 32},      {33, 2, 128, 64, 64, 64},     {1, 1, 64, 48, 16, 16},
        {16, 1, 64, 48, 16, 16},      {17, 1, 128, 96, 32, 32},     {0, 2, 64, 32, 32, 32},
    };
    const std::vector<double> Impulse(100, 0.01);
    for (const clCase &Case : Cases) {
        clFilterAccess Filter;
        ASSERT_TRUE(Filter.SetImpulse(Impulse.data(), Case.lLength, Case.lType));
        EXPECT_EQ(Filter.Size(), Case.lSize) << Case.lLength << "/" << Case.lType;
        EXPECT_EQ(Filter.HistoryLength(), Case.lHistory) << Case.lLength << "/" << Case.lType;
        EXPECT_EQ(Filter.Save(), Case.lSave) << Case.lLength << "/" << Case.lType;
        EXPECT_EQ(Filter.GetDelay(), Case.lDelay) << Case.lLength << "/" << Case.lType;
        EXPECT_EQ(Filter.Half(), Case.lSize / 2);
    }
    // Length 0 loads a silent filter.
    clFilter Silent;
    ASSERT_TRUE(Silent.SetImpulse(Impulse.data(), 0, 2));
    const std::vector<double> In = Noise<double>(256, 1);
    // Prefilled with ones, so a Get that reported success without writing would fail the check for
    // zero below.
    std::vector<double> Out(256, 1.0);
    Silent.Put(In.data(), 256);
    ASSERT_TRUE(Silent.Get(Out.data(), 256));
    EXPECT_EQ(*std::max_element(Out.begin(), Out.end()), 0.0);
    // Initialize(1024): N 2048, 513 response bins; type 1 with overlap 0.75: H 3L, B L.
    clFilterAccess Designed;
    ASSERT_TRUE(Designed.Initialize(1024, clSampleTag<double>()));
    EXPECT_EQ(Designed.Size(), 2048);
    EXPECT_EQ(Designed.Half(), 1024);
    EXPECT_EQ(Designed.RespBins(), 513);
    // The response has L/2 + 1 = 513 bins, while the spectrum of the padded transform has N/2 + 1
    // = 1025.
    EXPECT_EQ(Designed.SpecBins(), 1025);
    EXPECT_EQ(Designed.GetDelay(), 1024);
    ASSERT_TRUE(Designed.Initialize(256, static_cast<const double *>(nullptr), 0.75, 0.0, 0, 1));
    EXPECT_EQ(Designed.Size(), 1024);
    EXPECT_EQ(Designed.HistoryLength(), 768);
    EXPECT_EQ(Designed.Save(), 256);
}

// Runs x through the filter: Put and Get in random sizes (the same buffer for both), after
// priming with GetDelay zeros; returns the output stream.
template <typename T>
std::vector<T> Stream(clFilter &Filter, const std::vector<T> &In, uint64_t uSeed)
{
    // Output appears in whole blocks, so a Get right after the first short Put would otherwise
    // fail. With a delay of 32, a Put of 1 makes 33 samples in, one block of 32 out, and the Get
    // of 1 succeeds. The filter must come straight from its set-up, since samples left from
    // earlier use would shift the stream.
    const std::vector<T> Zeros(static_cast<size_t>(Filter.GetDelay()), T(0));
    Filter.Put(Zeros.data(), static_cast<int32_t>(Zeros.size()));
    std::mt19937_64 Gen(uSeed);
    // Sizes from 1 to 700 make calls fall inside, on and across block borders, so an error in
    // carrying state between blocks would show.
    std::uniform_int_distribution<int32_t> Size(1, 700);
    std::vector<T> Out;
    std::vector<T> Buffer;
    size_t uPos = 0;
    while (uPos < In.size()) {
        const int32_t lLen = std::min<int32_t>(Size(Gen), static_cast<int32_t>(In.size() - uPos));
        Buffer.assign(In.begin() + static_cast<std::ptrdiff_t>(uPos),
                      In.begin() + static_cast<std::ptrdiff_t>(uPos) + lLen);
        // Get writes over the samples just given to Put, so this also demands that Put has
        // finished with the caller's buffer when it returns.
        Filter.Put(Buffer.data(), lLen);
        EXPECT_TRUE(Filter.Get(Buffer.data(), lLen)); // primed: always ready
        Out.insert(Out.end(), Buffer.begin(), Buffer.end());
        uPos += static_cast<size_t>(lLen);
    }
    return Out;
}

template <typename T> void ExpectLinearConvolution(double dTolerance)
{
    const std::vector<T> Impulse = Noise<T>(3000, 2);
    const std::vector<T> In = Noise<T>(20000, 3);
    // The reference is summed in long double so that its own rounding stays below the double
    // tolerance. Terms with k > n are left out, which treats the input before the first sample as
    // zero.
    std::vector<long double> Direct(In.size(), 0.0L);
    for (size_t n = 0; n < In.size(); n++)
        for (size_t k = 0; k < Impulse.size() && k <= n; k++)
            Direct[n] += static_cast<long double>(Impulse[k]) * In[n - k];
    for (const int32_t lType : {1, 2}) {
        clFilterAccess Filter;
        ASSERT_TRUE(Filter.SetImpulse(Impulse.data(), static_cast<int32_t>(Impulse.size()), lType));
        const std::vector<T> Out = Stream(Filter, In, 4);
        // Output lags the convolution by the priming plus, for overlap-save, H/2.
        const size_t uLag =
            static_cast<size_t>(Filter.GetDelay() + (lType == 1 ? Filter.HistoryLength() / 2 : 0));
        // Errors are measured against the largest reference sample, not each sample's own value,
        // because outputs near zero would make a per-sample ratio meaningless.
        long double ldScale = 0;
        for (long double ldValue : Direct)
            ldScale = std::max(ldScale, std::fabs(ldValue));
        double dWorst = 0;
        for (size_t n = uLag; n < Out.size(); n++)
            dWorst = std::max(dWorst,
                              static_cast<double>(std::fabs(Out[n] - Direct[n - uLag]) / ldScale));
        // Before the lag has passed the output must be silent; anything here would be the response
        // wrapping around the transform.
        for (size_t n = 0; n < uLag; n++)
            dWorst = std::max(dWorst, static_cast<double>(std::fabs(Out[n]) / ldScale));
        EXPECT_LT(dWorst, dTolerance) << "type " << lType;
    }
}

TEST(Filter, LoadedImpulseIsAnExactLinearConvolution)
{
    ExpectLinearConvolution<double>(1e-12);
    ExpectLinearConvolution<float>(1e-5);
}

TEST(Filter, UnitImpulseAndFlatDesignAreDelays)
{
    const std::vector<double> In = Noise<double>(5000, 5);
    const double dOne = 1.0;
    for (const int32_t lType : {1, 2}) {
        clFilterAccess Filter;
        ASSERT_TRUE(Filter.SetImpulse(&dOne, 1, lType));
        const std::vector<double> Out = Stream(Filter, In, 6);
        // One tap gives N = 64 in both schemes. Type 2 delays by 32; type 1 by Save 16 plus half
        // the history of 48, which is 40.
        const size_t uDelay = lType == 2
                                  ? static_cast<size_t>(Filter.Size() / 2)
                                  : static_cast<size_t>(Filter.Save() + Filter.HistoryLength() / 2);
        for (size_t n = uDelay; n < Out.size(); n++)
            ASSERT_NEAR(Out[n], In[n - uDelay], 1e-15) << n;
    }
    // A flat Initialize(1024): the block delay N/2 plus L/2, times the window's centre value.
    clFilter Flat;
    ASSERT_TRUE(Flat.Initialize(1024, clSampleTag<double>()));
    auto Op = std::unique_ptr<clDSPOp>(dspop_new());
    std::vector<double> Window(1024);
    // A flat response is a single impulse at the centre of the design, so the window touches it at
    // one point only. The gain to expect is therefore sample 512 of this 1024-point window, not 1.
    Op->WinDolphChebyshev(Window.data(), 5.9604644775390625e-08, 1024);
    const std::vector<double> Out = Stream(Flat, In, 7);
    const size_t uDelay = 1024 + 512;
    for (size_t n = uDelay; n < Out.size(); n++)
        ASSERT_NEAR(Out[n], Window[512] * In[n - uDelay], 1e-13) << n;
}

TEST(Filter, ResponsesReadBack)
{
    clFilter Filter;
    ASSERT_TRUE(Filter.Initialize(256, static_cast<const double *>(nullptr), 0.75, 0.0, 0, 2));
    std::mt19937_64 Gen(8);
    std::uniform_real_distribution<double> Dist(-1, 1);
    std::vector<clDSPComplexD> Given(129), Back(129);
    for (clDSPComplexD &Bin : Given)
        Bin = clDSPComplexD{Dist(Gen), Dist(Gen)};
    // The impulse response is real, so its bins at 0 Hz and at the Nyquist frequency have no
    // imaginary part. Random values there could not be read back.
    Given[0].im = 0;
    Given[128].im = 0;
    Filter.SetResponse(Given.data(), false);
    Filter.GetResponse(Back.data());
    for (size_t k = 0; k < Given.size(); k++) {
        EXPECT_NEAR(Back[k].re, Given[k].re, 1e-13) << k;
        EXPECT_NEAR(Back[k].im, Given[k].im, 1e-13) << k;
    }
    std::vector<double> Magnitudes(129), Values(129);
    for (double &Value : Magnitudes)
        Value = Dist(Gen);
    Filter.SetResponse(Magnitudes.data());
    Filter.GetResponse(Values.data());
    // Real magnitudes are centred at L/2, and that shift multiplies bin k by (-1)^k; N/L = 512/256
    // adds the factor 2. A magnitude of 0.5 in bin 3 reads back as -1.0.
    for (size_t k = 0; k < Magnitudes.size(); k++)
        EXPECT_NEAR(Values[k], (k % 2 ? -2.0 : 2.0) * Magnitudes[k], 1e-13) << k;
}

// The Kaiser band designs, the brick-wall curves and the pink curve, read back through the
// real parts of the response: (-1)^k (N/L) m_k times the window's shaping, whose sign and
// zeros show the curve.
TEST(Filter, Designs)
{
    struct clBand {
        double dPass, dStop, dAttenuation;
        bool bLowPass;
        int32_t lLength;
        int32_t lFirstOne, lLastOne; // bins at 1, inclusive
    };
    // The cut lies midway between pass and stop edge, times the bin count, rounded down, and that
    // bin is 0 in both directions. For 0.475 and 0.525, 0.5 * 513 gives bin 256: the low pass ends
    // at 255 and the high pass starts at 257.
    const clBand Bands[] = {
        {0.475, 0.525, 144.49, true, 1024, 0, 255},
        {0.525, 0.475, 144.49, false, 1024, 257, 512},
        {0.4, 0.5, 100, true, 512, 0, 114},
        {0.2, 0.6, 20, true, 16, 0, 2},
    };
    for (const clBand &Band : Bands) {
        clFilterAccess Filter;
        const bool bDone =
            Band.bLowPass
                ? Filter.InitializeLowPass(Band.dPass, Band.dStop, Band.dAttenuation, 0.75)
                : Filter.InitializeHighPass(Band.dPass, Band.dStop, Band.dAttenuation, 0.75);
        ASSERT_TRUE(bDone) << Band.dPass;
        EXPECT_EQ(Filter.Length(), Band.lLength);
        // The same set-up by hand: Kaiser beta from the attenuation, the curve of 1s.
        const double dA = Band.dAttenuation;
        // Kaiser's formula for beta by attenuation. 144.49 dB and 100 dB take the first branch; 20
        // dB takes the last, where beta 0 makes the window rectangular.
        const double dBeta = dA > 50    ? 0.1102 * (dA - 8.7)
                             : dA >= 21 ? 0.5842 * std::pow(dA - 21, 0.4) + 0.07886 * (dA - 21)
                                        : 0.0;
        std::vector<double> Curve(static_cast<size_t>(Filter.RespBins()),
                                  Band.bLowPass ? 0.0 : 1.0);
        for (int32_t k = 0; k < static_cast<int32_t>(Curve.size()); k++)
            if (k >= Band.lFirstOne && k <= Band.lLastOne)
                Curve[static_cast<size_t>(k)] = 1.0;
            else
                Curve[static_cast<size_t>(k)] = 0.0;
        clFilter Manual;
        ASSERT_TRUE(Manual.Initialize(Band.lLength, Curve.data(), 0.75, dBeta, 1, 2));
        std::vector<double> Values(Curve.size()), Expected(Curve.size());
        Filter.GetResponse(Values.data());
        Manual.GetResponse(Expected.data());
        // Compared without a tolerance: the band design has to run the very same arithmetic as the
        // manual set-up, not merely come close.
        EXPECT_EQ(Values, Expected) << Band.dPass << " " << Band.dStop;
    }
    const double dBetas[2] = {0.1102 * (144.49 - 8.7), 0.1102 * (100 - 8.7)};
    EXPECT_NEAR(dBetas[0], 14.964058, 1e-6);
    EXPECT_NEAR(dBetas[1], 10.06126, 1e-5);

    clFilter Wrong;
    // Refused in turn: a transition of zero width, a high pass whose pass edge lies below its stop
    // edge, and attenuations of 8 and 9 dB, the last through the float overload.
    EXPECT_FALSE(Wrong.InitializeLowPass(0.5, 0.5, 144.49, 0.75));
    EXPECT_FALSE(Wrong.InitializeHighPass(0.4, 0.5, 144.49, 0.75));
    EXPECT_FALSE(Wrong.InitializeLowPass(0.1, 0.9, 8.0, 0.75));
    EXPECT_FALSE(Wrong.InitializeLowPass(0.1f, 0.9f, 9.0f, 0.75f));

    clFilterAccess Brick;
    ASSERT_TRUE(Brick.Initialize(1024, static_cast<const double *>(nullptr), 0.75, 0.0, 0, 2));
    double dCut = 0.3;
    Brick.SetLowPass(&dCut, false);
    // The cut-off is passed by pointer and comes back as the edge really used: 0.3 * 513 = 153.9
    // is rounded down to 153, the first bin that is removed.
    EXPECT_DOUBLE_EQ(dCut, 153.0 / 513);
    std::vector<double> Values(513);
    Brick.GetResponse(Values.data());
    EXPECT_NEAR(Values[0], 2.0, 1e-12);
    EXPECT_NEAR(Values[152], 2.0, 1e-12);
    EXPECT_NEAR(Values[153], 0.0, 1e-12);
    // Has to be set again before each call, because the previous one overwrote it with the rounded
    // edge.
    dCut = 0.3;
    Brick.SetLowPass(&dCut, true);
    Brick.GetResponse(Values.data());
    // With true the bin at 0 Hz is removed as well, and the pass band begins at bin 1, negative
    // because its index is odd.
    EXPECT_NEAR(Values[0], 0.0, 1e-12);
    EXPECT_NEAR(Values[1], -2.0, 1e-12);
    dCut = 0.3;
    Brick.SetHighPass(&dCut);
    // The high pass reports its first kept bin, 154, so bin 153 is removed by the low and the high
    // pass alike.
    EXPECT_DOUBLE_EQ(dCut, 154.0 / 513);
    Brick.GetResponse(Values.data());
    EXPECT_NEAR(Values[153], 0.0, 1e-12);
    EXPECT_NEAR(Values[154], 2.0, 1e-12);

    clFilter Pink;
    ASSERT_TRUE(Pink.Initialize(1024, static_cast<const float *>(nullptr), 0.75f, 0.0f, 0, 2));
    Pink.SetPinkResponse(44100.0f);
    std::vector<float> Curve(513);
    Pink.GetResponse(Curve.data());
    EXPECT_NEAR(Curve[0], 2.0f, 1e-5f);
    // Bin 2 is one octave above bin 1, and 0.4823 / 0.6821 is about 0.707, the 1/sqrt(f) fall of
    // pink noise. Bin 0, where that law has no finite value, keeps full gain.
    EXPECT_NEAR(Curve[1], -2.0f * 0.6821f, 2e-4f);
    EXPECT_NEAR(Curve[2], 2.0f * 0.4823f, 2e-4f);
}

TEST(Filter, RefusedSetUpsAndCalls)
{
    const std::string strUnsupported = "clFilter::Put(): unsupported convolution type";
    const double dIn[4] = {1, 2, 3, 4};
    double dOut[4];
    clFilter Never;
    EXPECT_EQ(ErrorText([&] { Never.Put(dIn, 4); }), strUnsupported);
    // Without a set-up even a request for zero samples fails, whereas a filter that is set up
    // grants it, as checked further down.
    EXPECT_FALSE(Never.Get(dOut, 0));
    EXPECT_EQ(ErrorText([&] { Never.SetResponse(dIn); }), "clFilter::SetResponse(): !bInitialized");
    EXPECT_EQ(ErrorText([&] { Never.GetResponse(dOut); }),
              "clFilter::GetResponse(): !bInitialized");

    clFilter Filter;
    // An unknown convolution type is accepted here and refused only when Put is called.
    ASSERT_TRUE(Filter.SetImpulse(dIn, 4, 3));
    EXPECT_EQ(ErrorText([&] { Filter.Put(dIn, 4); }), strUnsupported);
    ASSERT_TRUE(Filter.SetImpulse(dIn, 4, 2));
    // Four taps give N = 64, hence 33 spectrum bins. Put with a spectrum is refused for type 2 and
    // accepted for type 1 near the end of this test.
    std::vector<clDSPComplexD> Bins(33);
    EXPECT_EQ(ErrorText([&] { Filter.Put(dIn, 4, Bins.data()); }), strUnsupported);
    // SetImpulse makes the filter run but provides no response to read back; GetResponse still
    // counts it as not initialized.
    EXPECT_EQ(ErrorText([&] { Filter.GetResponse(dOut); }),
              "clFilter::GetResponse(): !bInitialized");
    // After Reset without priming Get fails until a whole block (32) has passed.
    Filter.Reset();
    std::vector<double> Block(32, 0.5);
    Filter.Put(Block.data(), 31);
    EXPECT_FALSE(Filter.Get(dOut, 1));
    Filter.Put(Block.data(), 1);
    EXPECT_TRUE(Filter.Get(dOut, 1));
    EXPECT_TRUE(Filter.Get(dOut, 0));
    Filter.Put(Block.data(), 0);

    // Oversized responses are refused before the impulse is read (the pointer is to four
    // samples), and lengths that are not powers of two.
    EXPECT_FALSE(Filter.SetImpulse(dIn, 1 << 25, 1));
    EXPECT_FALSE(Filter.SetImpulse(dIn, (1 << 25) + 1, 2));
    // The four-tap filter that worked a moment ago is gone: a refused set-up does not fall back to
    // the previous one.
    EXPECT_EQ(ErrorText([&] { Filter.Put(dIn, 4); }), strUnsupported);
    EXPECT_FALSE(Filter.Get(dOut, 0));
    EXPECT_FALSE(Filter.SetImpulse(static_cast<const double *>(nullptr), 4, 2));
    EXPECT_FALSE(Filter.Initialize(1000, clSampleTag<double>()));
    // 1 is a power of two but still too short for a design, although SetImpulse takes a single
    // tap.
    EXPECT_FALSE(Filter.Initialize(1, clSampleTag<float>()));
    EXPECT_FALSE(Filter.Initialize(1 << 26, clSampleTag<double>()));
    EXPECT_FALSE(Filter.Initialize(1024, static_cast<const double *>(nullptr), 0.75, 0.0, 4, 2));
    EXPECT_EQ(ErrorText([&] { Filter.Put(dIn, 4); }), strUnsupported);
    // A good set-up after several refused ones makes the same object usable again.
    ASSERT_TRUE(Filter.SetImpulse(dIn, 4, 1));
    Filter.Put(dIn, 4, Bins.data());
    Filter.Uninitialize();
    EXPECT_EQ(ErrorText([&] { Filter.Put(dIn, 4); }), strUnsupported);
    // filter_new hands over ownership, so the pointer is wrapped at once.
    std::unique_ptr<clFilter> Made(filter_new());
    EXPECT_FALSE(Made->IsCuda());
}

} // namespace
