// The base polyphase prototypes (normal and short, linear or minimum phase), their
// accessors, the window cache and the minimum-phase conversion by the real cepstrum.
#include "dsp/resampling/polyphasedesign.h"

#include "dsp/dspop/dspop.h"
#include "dsp/resampling/designcache.h"
#include "dsp/transforms/transformt.h"
#include "foundation/cpu.h"

#include <gnu/libc-version.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

// Taps per phase of the base recipes.
constexpr int32_t kNormalTaps = 117;
constexpr int32_t kShortTaps = 71;
// Decimation lengths are multiplied by in/out and not used as plain tap counts, since the cut-off
// falls with the output rate and the sinc widens to match. Decimating by 2 with the normal recipe
// gives 191 x 2 = 382, made odd as 383.
constexpr double kNormalDecimTaps = 191.0;
constexpr double kShortDecimTaps = 127.0;
// The Kaiser window's alpha and the Dolph-Chebyshev side-lobe level of the base recipe.
constexpr double kKaiserAlpha = 7.0;
constexpr double kDolphLevel = 2.3283064365386963e-10; // 2^-32
// The largest prototype, in doubles, the aligned allocator's 32-bit signed size can hold.
constexpr int64_t kMaxCoeffs = std::numeric_limits<int32_t>::max() / int64_t{sizeof(double)};
// The longest transform the extended-precision real FFT sets up.
constexpr int64_t kMaxTransform = int64_t{1} << 30;
// Bins at or below 2^-63 take this log-magnitude: ln(2^-63).
constexpr long double kLogFloor = -43.668272375276554493L;
constexpr long double kMagnitudeFloor = 1.0842021724855044340e-19L; // 2^-63
// A mix of this magnitude or less counts as none, so MinimumPhase then keeps the prototype's
// length.
constexpr double kMixEpsilon = 2.220446049250313e-16;               // 2^-52

std::string TooLong(const char *cpClass)
{
    return std::string(cpClass) + "::Initialize(): filter too long";
}

// c = 32 x the smallest power of two above N.
int64_t CepstrumLength(int64_t llLength)
{
    // The size doubles once for each significant bit of N. For N = 383, which has 9 bits, it is 32
    // x 512 = 16384; an N that is itself a power of two goes to the next one up.
    int64_t llSize = 32;
    for (int64_t llBits = llLength; llBits > 0; llBits >>= 1)
        llSize *= 2;
    return llSize;
}

} // namespace

int64_t clPolyphaseDesign::CeilCount(double dValue)
{
    const double dCeil = std::ceil(dValue);
    // Written as a negated comparison so that NaN also takes this branch. The value returned is
    // far above kMaxCoeffs, yet leaves room for OddUp to add 1 without overflow.
    if (!(dCeil < 4.0e18)) return std::numeric_limits<int64_t>::max() / 8;
    return static_cast<int64_t>(dCeil);
}

int64_t clPolyphaseDesign::OddUp(int64_t llTaps)
{
    // An odd count gives a single-phase prototype a true middle sample, so its sinc is symmetric
    // about N/2.
    return (llTaps % 2 == 0) ? llTaps + 1 : llTaps;
}

clPolyphaseDesign::clPolyphaseDesign()
    : bDecimate(false), lUp(1), lDown(1), lRemainder(0), lPhases(0), lTaps(0), lLength(0),
      dOutIn(1.0), dInOut(1.0), dpCoeffs(nullptr), lWindowLength(0), WindowKind(eWindow::kNone),
      dWindowParam(0.0), pDSP(dspop_new())
{
}

clPolyphaseDesign::~clPolyphaseDesign()
{
    delete pDSP;
}

void clPolyphaseDesign::CheckLength(const clShape &Shape, const char *cpClass, int32_t iGrowth,
                                    bool bConvert)
{
    // The two factors are bounded one by one before they are multiplied. Each is then below 2^28,
    // so the 64-bit product cannot overflow before it is compared.
    if (Shape.llTaps <= 0 || Shape.llPhases <= 0 || Shape.llTaps > kMaxCoeffs ||
        Shape.llPhases > kMaxCoeffs || Shape.llTaps * Shape.llPhases * iGrowth > kMaxCoeffs)
        throw std::range_error(TooLong(cpClass));
    // The conversion limit is tighter than the storage limit: N up to 2^25 - 1 needs 2^30 points,
    // and N = 2^25 would already need 2^31.
    if (bConvert && CepstrumLength(Shape.llTaps * Shape.llPhases) > kMaxTransform)
        throw std::range_error(TooLong(cpClass));
}

clPolyphaseDesign::clShape clPolyphaseDesign::RatioShape(int64_t llRatioP)
{
    clShape Shape{};
    if (llRatioP > 0) {
        Shape.lUp = static_cast<int32_t>(llRatioP);
        Shape.lDown = 1;
        Shape.llPhases = llRatioP;
    } else {
        Shape.lUp = 1;
        // |INT32_MIN| does not fit; such a design is refused by its length anyway.
        Shape.lDown = static_cast<int32_t>(std::min<int64_t>(-llRatioP, INT32_MAX));
        // A pure decimator has one phase row, so its whole length is carried by the taps.
        Shape.llPhases = 1;
    }
    return Shape;
}

void clPolyphaseDesign::SetRatioFields(int32_t lRatioP)
{
    bDecimate = lRatioP < 0;
    lRemainder = 0;
    if (bDecimate) {
        dOutIn = 1.0 / std::fabs(static_cast<double>(lRatioP));
        // Taken as the reciprocal of the rounded reciprocal, the same expression Initialize uses
        // for the tap count. Both must stay alike, because a last-bit difference can push
        // CeilCount to the next integer and change the length.
        dInOut = 1.0 / dOutIn;
    } else {
        dOutIn = static_cast<double>(lRatioP);
        dInOut = 1.0 / static_cast<double>(lRatioP);
    }
}

void clPolyphaseDesign::SetRateFields(int32_t lInRate, int32_t lOutRate, clShape *pShape,
                                      bool bRemainder)
{
    // Divided as doubles, so a zero rate yields an infinity or NaN here and does not trap. The
    // integer remainder below has no such tolerance, so a caller that asks for it must have
    // refused zero rates first.
    dOutIn = static_cast<double>(lOutRate) / static_cast<double>(lInRate);
    dInOut = static_cast<double>(lInRate) / static_cast<double>(lOutRate);
    bDecimate = lOutRate < lInRate;
    // In 64 bits: INT32_MIN % -1 would trap in 32.
    if (bRemainder)
        lRemainder = static_cast<int32_t>(bDecimate ? int64_t{lInRate} % lOutRate
                                                    : int64_t{lOutRate} % lInRate);
    int32_t lFactorIn = 0;
    int32_t lFactorOut = 0;
    // The factor that multiplies the input rate up to the common multiple is the interpolation
    // factor. For 44100 to 48000 the pair is 160 and 147: up 160, down 147, and 160 phase rows.
    clDSPOp::SmallestCommonMultiple(lInRate, lOutRate, &lFactorIn, &lFactorOut);
    *pShape = clShape{};
    pShape->lUp = lFactorIn;
    pShape->lDown = lFactorOut;
    pShape->llPhases = lFactorIn;
}

void clPolyphaseDesign::CommitRatio(const clShape &Shape)
{
    lUp = Shape.lUp;
    lDown = Shape.lDown;
    lPhases = static_cast<int32_t>(Shape.llPhases);
}

void clPolyphaseDesign::FinishPrototype(eWindow Window, double dParam, bool bMinPhase)
{
    // The order matters: the conversion works from the magnitude response of the windowed
    // prototype, and it does not restore the gain, so normalising comes last.
    ApplyWindow(Window, dParam);
    if (bMinPhase) MinimumPhase(0.0);
    NormalizeGain();
}

void clPolyphaseDesign::CommitShape(const clShape &Shape)
{
    lUp = Shape.lUp;
    lDown = Shape.lDown;
    // The narrowing casts rely on CheckLength having accepted this shape.
    lPhases = static_cast<int32_t>(Shape.llPhases);
    lTaps = static_cast<int32_t>(Shape.llTaps);
    lLength = static_cast<int32_t>(Shape.llTaps * Shape.llPhases);
}

void clPolyphaseDesign::Initialize(int32_t lRatioP, bool bShortFilter, bool bMinPhase)
{
    if (lRatioP == 0) throw std::range_error("lRatioP == 0");
    // The shape is built and checked in a local first, so a refused ratio leaves the previous
    // design usable.
    clShape Shape = RatioShape(lRatioP);
    if (lRatioP > 0) {
        Shape.llTaps = bShortFilter ? kShortTaps : kNormalTaps;
    } else {
        // in/out as the ratio form stores it: 1 / (1 / m).
        const double dInOutP = 1.0 / (1.0 / std::fabs(static_cast<double>(lRatioP)));
        Shape.llTaps =
            OddUp(CeilCount(dInOutP * (bShortFilter ? kShortDecimTaps : kNormalDecimTaps)));
    }
    CheckLength(Shape, "clPolyphaseDesign", 1, bMinPhase);
    SetRatioFields(lRatioP);
    // The fields must be committed before the cache is tried, since LoadCached compares the entry
    // with them and BuildSinc takes its length from them.
    CommitShape(Shape);
    const std::string strKey =
        CacheKey("clPolyphaseDesign", "ratio", {lRatioP, bShortFilter, bMinPhase});
    if (LoadCached(strKey)) return;

    // The sinc runs at the input rate x up, so the cut-off is divided by up. When decimating it is
    // also scaled by out/in, to lie below the output's Nyquist frequency: for a ratio of -2 the
    // normal step is about 0.9535 x 0.5 = 0.4768.
    BuildSinc((bShortFilter ? kShortCutoff : kNormalCutoff) / lUp * (bDecimate ? dOutIn : 1.0));
    ApplyWindow(bDecimate ? eWindow::kKaiserAlpha : eWindow::kDolphChebyshev,
                bDecimate ? kKaiserAlpha : kDolphLevel);
    if (bMinPhase) MinimumPhase(0.0);
    NormalizeGain();
    StoreCached(strKey);
}

void clPolyphaseDesign::Initialize(int32_t lInRate, int32_t lOutRate, bool bShortFilter,
                                   bool bMinPhase)
{
    if (lInRate == 0 || lOutRate == 0) throw std::range_error("lInRate == 0 || lOutRate == 0");
    clShape Shape;
    SetRateFields(lInRate, lOutRate, &Shape);
    // The taps per phase grow with in/out only when decimating. For 96000 to 44100 the normal
    // recipe gives 191 x 2.1769 = 415.8, rounded up to 416 and made odd as 417, in each of 147
    // phases.
    if (bDecimate)
        Shape.llTaps =
            OddUp(CeilCount((bShortFilter ? kShortDecimTaps : kNormalDecimTaps) * dInOut));
    else
        Shape.llTaps = bShortFilter ? kShortTaps : kNormalTaps;
    CheckLength(Shape, "clPolyphaseDesign", 1, bMinPhase);
    CommitShape(Shape);
    const std::string strKey =
        CacheKey("clPolyphaseDesign", "rates", {lInRate, lOutRate, bShortFilter, bMinPhase});
    if (LoadCached(strKey)) return;

    double dStep = (bShortFilter ? kShortCutoff : kNormalCutoff) / lUp;
    if (bDecimate) dStep *= dOutIn;
    BuildSinc(dStep);
    // Only whole-number interpolation gets the Dolph-Chebyshev window. 48000 to 96000 has
    // remainder 0 and uses it; 44100 to 48000 has remainder 3900 and uses Kaiser, as does every
    // decimation.
    const bool bKaiser = bDecimate || lRemainder != 0;
    ApplyWindow(bKaiser ? eWindow::kKaiserAlpha : eWindow::kDolphChebyshev,
                bKaiser ? kKaiserAlpha : kDolphLevel);
    if (bMinPhase) MinimumPhase(0.0);
    NormalizeGain();
    StoreCached(strKey);
}

std::string clPolyphaseDesign::CacheKey(const char *cpClass, const char *cpForm,
                                        std::initializer_list<int64_t> Params)
{
    // The version names the arithmetic of the designs: change it with any change of their
    // values.
    std::string strKey = std::string(cpClass) + " 1 " + cpForm;
    for (int64_t llParam : Params)
        strKey += " " + std::to_string(llParam);
    strKey += std::string(" libc ") + gnu_get_libc_version();
    // The low six bits of both control words are cleared, so threads whose words differ only there
    // share an entry. Any other difference gives a separate key, as it could change the computed
    // values.
    strKey += " fp " + std::to_string(cpu_fp_control() & ~0x3Fu) + " " +
              std::to_string(cpu_x87_control() & ~0x3Fu);
    return strKey;
}

bool clPolyphaseDesign::LoadCached(const std::string &strKey)
{
    clDesignCache::clEntry Entry;
    if (!clDesignCache::Load(strKey, Entry)) return false;
    // The order must match the one StoreCached writes. A mismatch in any field counts as a miss,
    // and the caller then computes the design.
    const int64_t llExpected[clDesignCache::kFields] = {
        bDecimate ? 1 : 0, lUp, lDown, lRemainder, lPhases, lTaps, lLength, 0};
    for (int k = 0; k < clDesignCache::kFields; k++)
        if (Entry.llFields[k] != llExpected[k]) return false;
    if (Entry.vecCoeffs.size() != static_cast<size_t>(lLength) || lLength <= 0) return false;
    // The buffer is resized only after every check has passed, so a miss leaves the coefficients
    // as they were.
    dpCoeffs = static_cast<double *>(
        Coeffs.SetSize(static_cast<size_t>(lLength) * sizeof(double), size_t{64}));
    std::memcpy(dpCoeffs, Entry.vecCoeffs.data(), static_cast<size_t>(lLength) * sizeof(double));
    return true;
}

void clPolyphaseDesign::StoreCached(const std::string &strKey) const
{
    if (dpCoeffs == nullptr || lLength <= 0) return;
    clDesignCache::clEntry Entry{
        {bDecimate ? 1 : 0, lUp, lDown, lRemainder, lPhases, lTaps, lLength, 0},
        std::vector<double>(dpCoeffs, dpCoeffs + lLength)};
    clDesignCache::Store(strKey, Entry);
}

void clPolyphaseDesign::BuildSinc(double dStep)
{
    dpCoeffs = static_cast<double *>(
        Coeffs.SetSize(static_cast<size_t>(lLength) * sizeof(double), size_t{64}));
    // For an even N this is the upper of the two middle samples: 117 taps x 160 phases = 18720
    // coefficients are centred on index 9360.
    const int32_t lCentre = lLength / 2;
    for (int32_t k = 0; k < lLength; k++) {
        const int32_t lOffset = k - lCentre;
        dpCoeffs[k] = lOffset == 0 ? 1.0 : clDSPOp::Sinc(static_cast<double>(lOffset) * dStep);
    }
}

void clPolyphaseDesign::ApplyWindow(eWindow Window, double dParam)
{
    if (Window == eWindow::kNone) return;
    // The window depends on kind, parameter and length alone, so designs in one object that agree
    // in all three reuse it even when their ratios differ.
    if (WindowKind != Window || dWindowParam != dParam || lWindowLength != lLength) {
        // Unlabelled while it is rewritten, so a failure cannot leave a wrong label.
        WindowKind = eWindow::kNone;
        double *dpWin = static_cast<double *>(
            WindowCache.SetSize(static_cast<size_t>(lLength) * sizeof(double), size_t{64}));
        switch (Window) {
        case eWindow::kKaiserAlpha:
            pDSP->WinKaiserAlpha(dpWin, dParam, lLength);
            break;
        case eWindow::kDolphChebyshev:
            pDSP->WinDolphChebyshev(dpWin, dParam, lLength);
            break;
        case eWindow::kNuttall:
            pDSP->WinNuttall(dpWin, lLength);
            break;
        case eWindow::kHFT248D:
            pDSP->WinHFT248D(dpWin, lLength, true);
            break;
        case eWindow::kNone:
            break;
        }
        WindowKind = Window;
        dWindowParam = dParam;
        lWindowLength = lLength;
    }
    pDSP->Mul(dpCoeffs, static_cast<const double *>(WindowCache.GetPtr()), lLength);
}

void clPolyphaseDesign::NormalizeGain()
{
    double dGain = 0.0;
    // Walks one phase row with a stride of lPhases. With 160 phases it sums indices 80, 240, 400
    // and so on; with one phase it sums every coefficient. The whole prototype is then scaled by
    // that single factor, which keeps the rows in proportion to each other.
    for (int32_t j = 0; j < lTaps; j++)
        dGain += dpCoeffs[lPhases / 2 + static_cast<int64_t>(j) * lPhases];
    pDSP->Mul(dpCoeffs, 1.0 / dGain, lLength);
}

void clPolyphaseDesign::MinimumPhase(double dMix, const char *cpClass)
{
    const bool bMixed = std::fabs(dMix) > kMixEpsilon;
    const int64_t llSize = CepstrumLength(lLength);
    if (llSize > kMaxTransform) throw std::range_error(TooLong(cpClass));
    if (bMixed) {
        // The longer prototype is checked before anything is written, so a throw leaves the
        // current one intact.
        clShape Longer{lUp, lDown, int64_t{lTaps} * 4, lPhases};
        CheckLength(Longer, cpClass);
    }
    const int32_t lSize = static_cast<int32_t>(llSize);
    const int32_t lHalf = lSize / 2;

    clTransformT<long double> Transform;
    Transform.Initialize(lSize, true);
    // All steps below work in place in the transform's own buffer, which holds in turn samples,
    // log spectrum, cepstrum, spectrum and the final response.
    long double *s = Transform.pldBuffer;
    const long double ldScale = Transform.ldScale;
    auto Forward = [&] { Transform.RFFT(lSize, 1, s, Transform.piWork, Transform.pldTable); };
    auto Inverse = [&] {
        Transform.RFFT(lSize, -1, s, Transform.piWork, Transform.pldTable);
        for (int32_t i = 0; i < lSize; i++)
            s[i] *= ldScale;
    };
    // Bin k of the packed spectrum: (s[0], 0), (s[1], 0) for k = c/2, else (s[2k], s[2k+1]).
    auto Bin = [&](int32_t k) {
        // The spectrum of a real signal has no imaginary part at bins 0 and c/2, which lets the
        // packed layout put both into the first two slots.
        if (k == 0) return clDSPComplexL{s[0], 0.0L};
        if (k == lHalf) return clDSPComplexL{s[1], 0.0L};
        return clDSPComplexL{s[2 * k], s[2 * k + 1]};
    };
    auto SetBin = [&](int32_t k, const clDSPComplexL &Value) {
        if (k == 0)
            s[0] = Value.re;
        else if (k == lHalf)
            s[1] = Value.re;
        else {
            s[2 * k] = Value.re;
            s[2 * k + 1] = Value.im;
        }
    };

    // Zero padding to at least 32 times N spaces the bins closely and keeps the wrap-around of the
    // cepstrum small.
    for (int32_t i = 0; i < lSize; i++)
        s[i] = i < lLength ? static_cast<long double>(dpCoeffs[i]) : 0.0L;
    Forward();
    // Log-magnitude; bins without energy get the floor's logarithm, not ln 1.
    for (int32_t k = 0; k <= lHalf; k++) {
        const clDSPComplexL Value = Bin(k);
        const long double ldMagnitude = clDSPOp::ComplexAbsL(&Value);
        SetBin(k, clDSPComplexL{ldMagnitude > kMagnitudeFloor ? std::log(ldMagnitude) : kLogFloor,
                                0.0L});
    }
    Inverse();
    // Fold the real cepstrum onto its causal half.
    for (int32_t k = 1; k < lHalf; k++) {
        // Doubling the first half makes up for the cleared mirror half, so the log-magnitude is
        // preserved. Samples 0 and c/2 are their own mirror images and stay as they are.
        s[k] *= 2.0L;
        s[lHalf + k] = 0.0L;
    }
    // The real part is again the log-magnitude, and the imaginary part is now the phase of the
    // minimum-phase filter.
    Forward();
    const long double ldMix = dMix;
    // The value is pi/2. As a phase step per bin over c points it corresponds to a delay of c/4
    // samples.
    const long double ldQuarterPi = std::acos(-1.0L) / 2.0L;
    for (int32_t k = 0; k <= lHalf; k++) {
        clDSPComplexL Value = Bin(k);
        // Only the phase is blended, so the magnitude response is kept. A mix of 1 drops the
        // minimum phase entirely and leaves the linear one.
        if (bMixed) Value.im = (1.0L - ldMix) * Value.im + ldMix * ldQuarterPi * k;
        clDSPComplexL Result;
        clDSPOp::ComplexExpL(&Result, &Value);
        SetBin(k, Result);
    }
    Inverse();

    if (!bMixed) {
        // The response spans all c points, but its energy is gathered at the start, so the first N
        // samples are kept and the tail is dropped.
        for (int32_t i = 0; i < lLength; i++)
            dpCoeffs[i] = static_cast<double>(s[i]);
        return;
    }
    const int32_t lNewTaps = lTaps * 4;
    const int32_t lNewLength = lNewTaps * lPhases;
    // Places the linear part's delay, mix x c/4, at index mix x N'/2 of the new prototype of N'
    // coefficients. With 117 taps, 2 phases and a mix of 0.5, c is 8192 and N' is 936, so the copy
    // starts at 1024 - 234 = 790.
    const long double ldStart = ldMix * static_cast<long double>(lSize) / 4.0L -
                                ldMix * static_cast<long double>(lNewLength) / 2.0L;
    const int64_t llStart = std::llround(ldStart);
    lTaps = lNewTaps;
    dpCoeffs = static_cast<double *>(
        Coeffs.SetSize(static_cast<size_t>(lNewLength) * sizeof(double), size_t{64}));
    lLength = lNewLength;
    for (int32_t i = 0; i < lNewLength; i++) {
        // The response is circular, and the remainder keeps the sign of its dividend, so a
        // negative start, which a negative mix gives, is moved up by one period.
        int64_t llIndex = (llStart + i) % lSize;
        if (llIndex < 0) llIndex += lSize;
        dpCoeffs[i] = static_cast<double>(s[llIndex]);
    }
}

int32_t clPolyphaseDesign::GetDelay() const
{
    if (lPhases <= 0 || dpCoeffs == nullptr) return 0;
    // For a linear-phase design of 117 taps and 160 phases the peak is at 9360, and 9360 / 160
    // truncates to 58 input samples.
    return pDSP->PeakIndex(dpCoeffs, lLength) / lPhases;
}

int32_t clPolyphaseDesign::GetTaps() const
{
    return lTaps;
}

int32_t clPolyphaseDesign::GetPhases() const
{
    return lPhases;
}

int32_t clPolyphaseDesign::GetLength() const
{
    return lLength;
}

void clPolyphaseDesign::GetRatio(int32_t &lUpP, int32_t &lDownP) const
{
    lUpP = lUp;
    lDownP = lDown;
}

void clPolyphaseDesign::GetPhase(double *dpDest, int32_t lPhase) const
{
    // The caller provides room for lTaps doubles and a phase from 0 to lPhases - 1; neither is
    // checked here.
    for (int32_t j = 0; j < lTaps; j++)
        dpDest[j] = dpCoeffs[lPhase + static_cast<int64_t>(j) * lPhases];
}

const double *clPolyphaseDesign::GetCoeffs() const
{
    return dpCoeffs;
}

bool clPolyphaseDesign::IsDecimator() const
{
    return bDecimate;
}

bool clPolyphaseDesign::CanConvert(int32_t lInRate, int32_t lOutRate)
{
    if (lInRate <= 0 || lOutRate <= 0) return false;
    try {
        int32_t lFactorIn = 0;
        int32_t lFactorOut = 0;
        // The factors are discarded; what counts is whether the search throws.
        clDSPOp::SmallestCommonMultiple(lInRate, lOutRate, &lFactorIn, &lFactorOut);
        return true;
    } catch (...) {
        return false;
    }
}

bool clPolyphaseDesign::IsCached(int32_t lInRate, int32_t lOutRate, bool bShortFilter,
                                 bool bMinPhase)
{
    if (!CanConvert(lInRate, lOutRate)) return false;
    try {
        clDesignCache::clEntry Entry;
        // The form name and the order of the parameters must stay the same as in the rate form of
        // Initialize, or the lookup misses entries that exist.
        return clDesignCache::Load(CacheKey("clPolyphaseDesign", "rates",
                                            {lInRate, lOutRate, bShortFilter, bMinPhase}),
                                   Entry) &&
               !Entry.vecCoeffs.empty();
    } catch (...) {
        return false;
    }
}

int32_t clPolyphaseDesign::GetMidRate(int32_t lInRate, int32_t lOutRate, int32_t lK)
{
    // Computed in 64 bits because twice a 32-bit rate can pass the 32-bit range. For 44100 to
    // 192000 with lK = 1 the bound is 88200, and the loop goes 192000, 96000, 48000 and returns
    // 48000.
    const int64_t llBound = 2 * int64_t{lInRate} * lK;
    if (llBound <= 0) return lOutRate;
    while (lOutRate >= llBound)
        lOutRate >>= 1;
    return lOutRate;
}
