// The recipes of the polyphase design variants: taps, cut-off, window and checks of each.
#include "dsp/resampling/polyphasevariants.h"

#include "dsp/dspop/dspop.h"

#include <cmath>
#include <cstdint>
#include <stdexcept>

namespace {

// The cut-offs are fractions of the input's Nyquist frequency; the Build steps divide them by lUp
// because the prototype runs at the upsampled rate. At lUp 4, kCutNormal is about 0.9535 and
// BuildSinc gets about 0.2384.
constexpr double kCutNormal = 21025.0 / 22050.0;
constexpr double kCutWide = 21537.5 / 22050.0;
constexpr double kCutShort = 20512.5 / 22050.0;
constexpr double kDolph24 = 5.960464477539063e-08;  // 2^-24
constexpr double kDolph32 = 2.3283064365386963e-10; // 2^-32

// How an even tap count is made odd.
enum class eOddRule { kAdd, kSubtract, kNone };

// BuildPrototype reads bHFT first, then bDolph, and falls back to Nuttall when both are false. A
// Dolph row needs both dLevel and dAlpha, since the direction decides which is read; the zeros in
// the other rows are never used.
struct clExtRecipe {
    int32_t lTaps; // per phase before the decimation multiplier (type 2: computed)
    eOddRule Rule;
    double dCutoff;
    bool bDolph;   // interpolating window: Dolph-Chebyshev (else bHFT or Nuttall)
    bool bHFT;     // HFT248D in both directions
    double dLevel; // Dolph-Chebyshev side lobes
    double dAlpha; // decimating Kaiser alpha
};

// Bounds every index into kExt, so it has to grow together with the table: a count larger than the
// rows given would compile and leave zero-filled recipes at the end.
constexpr uint32_t kExtTypes = 14;
// The row number is the type that callers pass, so rows cannot be reordered. Types 8 and 9 have
// equal rows and differ only in the MinimumPhase call of the ratio form of Initialize.
const clExtRecipe kExt[kExtTypes] = {
    {117, eOddRule::kAdd, kCutNormal, false, false, 0, 0},        // 0: Nuttall
    {511, eOddRule::kSubtract, kCutNormal, false, true, 0, 0},    // 1
    {0, eOddRule::kNone, kCutNormal, false, true, 0, 0},          // 2: 2^20 / up - 1
    {1023, eOddRule::kSubtract, 1.0, false, true, 0, 0},          // 3
    {97, eOddRule::kAdd, kCutWide, true, false, kDolph24, 5.0},   // 4
    {159, eOddRule::kAdd, kCutShort, true, false, kDolph24, 5.0}, // 5
    {123, eOddRule::kAdd, kCutWide, true, false, kDolph32, 7.0},  // 6
    {207, eOddRule::kAdd, kCutShort, true, false, kDolph32, 7.0}, // 7
    {207, eOddRule::kAdd, kCutNormal, false, true, 0, 0},         // 8
    {207, eOddRule::kAdd, kCutNormal, false, true, 0, 0},         // 9
    {23, eOddRule::kAdd, 1.0, true, false, kDolph24, 5.0},        // 10
    {31, eOddRule::kAdd, 1.0, true, false, kDolph32, 7.0},        // 11
    {15, eOddRule::kAdd, 1.0, true, false, kDolph24, 5.0},        // 12
    {23, eOddRule::kAdd, 1.0, true, false, kDolph32, 7.0},        // 13
};

constexpr int64_t kExt2Span = 1048576;
constexpr int32_t kHalfbandTaps = 255;
constexpr int32_t kMQATaps = 47;
constexpr double kMQACutoff = 19000.0 / 22050.0;
constexpr int32_t kXtrTaps = 577;
constexpr double kXtrCutoff = 253.0 / 256.0;
constexpr double kXtrAlpha = 8.75;
constexpr int32_t kOctaTaps = 15;
constexpr int32_t kOctaNarrowTaps = 19;
constexpr double kOctaCutoff = 0.9;
constexpr double kOctaNarrowCutoff = 0.1125;

// Tests whether lB is a whole multiple of lA: 44100 into 176400 holds, 176400 into 44100 does not.
// The test on lA comes first so that the remainder never divides by zero.
bool Divides(int32_t lA, int32_t lB)
{
    return lA > 0 && lB % lA == 0;
}

} // namespace

// ---- clPolyphaseExt

int64_t clPolyphaseExt::TapsFor(uint32_t uType, bool bRateForm) const
{
    // uType must already be below kExtTypes, and the ratio fields must be set, because the count
    // depends on bDecimate, lUp, lDown and dInOut.
    const clExtRecipe &Recipe = kExt[uType];
    int64_t llTaps = 0;
    if (uType == 2) {
        // Upsampling shares the span between the phases, so the whole prototype stays near 2^20
        // coefficients: at lUp 4 each phase gets 262143 taps. Decimation takes 1048575 whatever
        // the ratio.
        llTaps = bDecimate ? kExt2Span - 1 : kExt2Span / lUp - 1;
    } else if (!bDecimate) {
        llTaps = Recipe.lTaps;
    } else if ((uType == 1 || uType == 3) && bRateForm) {
        // Scales by the true ratio instead of by lDown alone. For a ratio held as 3 over 2, type 1
        // passes 511 x 1.5 = 766.5 to CeilCount, where the branch below would give 511 x 3 = 1533.
        llTaps = CeilCount(Recipe.lTaps * dInOut);
    } else {
        llTaps = int64_t{Recipe.lTaps} * lDown;
    }
    // Multiplying by an even lDown makes an odd recipe even: at lDown 2, type 4 goes from 194 to
    // 195 and type 1 from 1022 to 1021. Type 2 has kNone and keeps an even count, such as 349524
    // at lUp 3.
    if (llTaps % 2 == 0) {
        if (Recipe.Rule == eOddRule::kAdd) llTaps++;
        if (Recipe.Rule == eOddRule::kSubtract) llTaps--;
    }
    return llTaps;
}

// When decimating, the cut-off is also scaled by out/in, so that it follows the lower output rate.
// A Dolph recipe then switches to its Kaiser window. The gain is normalised last because windowing
// changes the sum of the coefficients.
void clPolyphaseExt::BuildPrototype(uint32_t uType)
{
    const clExtRecipe &Recipe = kExt[uType];
    BuildSinc(Recipe.dCutoff / lUp * (bDecimate ? dOutIn : 1.0));
    if (Recipe.bHFT)
        ApplyWindow(eWindow::kHFT248D, 0.0);
    else if (!Recipe.bDolph)
        ApplyWindow(eWindow::kNuttall, 0.0);
    else if (bDecimate)
        ApplyWindow(eWindow::kKaiserAlpha, Recipe.dAlpha);
    else
        ApplyWindow(eWindow::kDolphChebyshev, Recipe.dLevel);
    NormalizeGain();
}

void clPolyphaseExt::Initialize(int32_t lRatioP, uint32_t uType)
{
    if (lRatioP == 0) throw std::range_error("clPolyphaseExt::Initialize(): lRatioP == 0");
    // Type 0 only upsamples; a negative ratio stands for decimation here.
    if (lRatioP < 0 && uType == 0)
        throw std::range_error("clPolyphaseExt::Initialize(): lRatioP < 0");
    clShape Shape = RatioShape(lRatioP);
    SetRatioFields(lRatioP);
    CommitRatio(Shape);
    // Has to come before TapsFor and BuildPrototype, which index kExt without a check of their
    // own. The ratio is examined earlier, so a zero ratio with an unknown type reports the ratio.
    if (uType >= kExtTypes)
        throw std::runtime_error("clPolyphaseExt::Initialize(): unknown filter");
    Shape.llTaps = TapsFor(uType, false);
    CheckLength(Shape, "clPolyphaseExt", uType == 8 ? 4 : 1, uType == 8 || uType == 9);
    CommitShape(Shape);
    BuildPrototype(uType);
    // Works on the finished, normalised prototype, so it must follow BuildPrototype. The
    // CheckLength arguments above single out the same two types and must be kept in step with
    // these lines.
    if (uType == 8) MinimumPhase(0.75, "clPolyphaseExt");
    if (uType == 9) MinimumPhase(0.0, "clPolyphaseExt");
}

void clPolyphaseExt::Initialize(int32_t lInRate, int32_t lOutRate, uint32_t uType)
{
    if (lOutRate < lInRate && uType == 0)
        throw std::range_error("clPolyphaseExt::Initialize(): decimation");
    clShape Shape;
    SetRateFields(lInRate, lOutRate, &Shape, false);
    CommitRatio(Shape);
    if (uType >= kExtTypes)
        throw std::runtime_error("clPolyphaseExt::Initialize(): unknown filter");
    Shape.llTaps = TapsFor(uType, true);
    CheckLength(Shape, "clPolyphaseExt");
    CommitShape(Shape);
    BuildPrototype(uType);
}

// Types 0, 4, 6 and 10 to 13 upsample by whole factors only. Of these, just 4 and 6 may also
// decimate, again by whole factors: 96000 to 48000 passes this test, 48000 to 44100 does not. The
// other types leave the decision to the base class.
bool clPolyphaseExt::CanConvert(int32_t lInRate, int32_t lOutRate, uint32_t uType)
{
    if (lInRate <= 0 || lOutRate <= 0 || uType >= kExtTypes) return false;
    const bool bIntegerOnly = uType == 0 || uType == 4 || uType == 6 || uType >= 10;
    if (lInRate > lOutRate) {
        if (uType == 0 || uType >= 10) return false;
        if ((uType == 4 || uType == 6) && lInRate % lOutRate != 0) return false;
    } else if (bIntegerOnly && !Divides(lInRate, lOutRate)) {
        return false;
    }
    return clPolyphaseDesign::CanConvert(lInRate, lOutRate);
}

// ---- clPolyphaseHalfband

void clPolyphaseHalfband::Build(double dAlpha)
{
    // Puts the cut-off at the Nyquist frequency of the lower of the two rates: 0.5 both for
    // upsampling by 2 and for decimation by 2.
    BuildSinc(1.0 / lUp * (bDecimate ? dOutIn : 1.0));
    ApplyWindow(eWindow::kKaiserAlpha, dAlpha);
    NormalizeGain();
}

void clPolyphaseHalfband::Initialize(int32_t lRatioP, double dAlpha)
{
    if (lRatioP == 0) throw std::range_error("clPolyphaseHalfBand::Initialize(): lRatioP == 0");
    clShape Shape = RatioShape(lRatioP);
    SetRatioFields(lRatioP);
    CommitRatio(Shape);
    // The filter is stretched by in/out when decimating, in proportion to the narrower cut-off; at
    // 2:1, CeilCount gets 510. bDecimate and dInOut must be current, hence CommitRatio before this
    // line.
    Shape.llTaps = bDecimate ? CeilCount(kHalfbandTaps * dInOut) : kHalfbandTaps;
    CheckLength(Shape, "clPolyphaseHalfBand");
    CommitShape(Shape);
    Build(dAlpha);
}

void clPolyphaseHalfband::Initialize(int32_t lInRate, int32_t lOutRate, double dAlpha)
{
    clShape Shape;
    SetRateFields(lInRate, lOutRate, &Shape, false);
    CommitRatio(Shape);
    Shape.llTaps = bDecimate ? CeilCount(kHalfbandTaps * dInOut) : kHalfbandTaps;
    CheckLength(Shape, "clPolyphaseHalfBand");
    CommitShape(Shape);
    Build(dAlpha);
}

// ---- clPolyphaseMQA

void clPolyphaseMQA::Build(bool bMinPhase)
{
    // No out/in factor is needed, since both Initialize overloads refuse decimation.
    BuildSinc(kMQACutoff / lUp);
    FinishPrototype(eWindow::kNuttall, 0.0, bMinPhase);
}

void clPolyphaseMQA::Initialize(int32_t lRatioP, bool bMinPhase)
{
    if (lRatioP == 0) throw std::range_error("clPolyphaseMQA::Initialize(): lRatioP == 0");
    if (lRatioP < 0) throw std::range_error("clPolyphaseMQA::Initialize(): lRatioP < 0");
    clShape Shape = RatioShape(lRatioP);
    // The tap count is fixed and needs no ratio field, so the length can be checked before
    // SetRatioFields. Build still needs lUp and therefore stays last.
    Shape.llTaps = kMQATaps;
    CheckLength(Shape, "clPolyphaseMQA", 1, bMinPhase);
    SetRatioFields(lRatioP);
    CommitShape(Shape);
    Build(bMinPhase);
}

void clPolyphaseMQA::Initialize(int32_t lInRate, int32_t lOutRate, bool bMinPhase)
{
    if (lOutRate < lInRate) throw std::range_error("clPolyphaseMQA::Initialize(): decimation");
    clShape Shape;
    SetRateFields(lInRate, lOutRate, &Shape, false);
    CommitRatio(Shape);
    Shape.llTaps = kMQATaps;
    CheckLength(Shape, "clPolyphaseMQA", 1, bMinPhase);
    CommitShape(Shape);
    Build(bMinPhase);
}

bool clPolyphaseMQA::CanConvert(int32_t lInRate, int32_t lOutRate)
{
    if (lInRate <= 0 || lOutRate <= 0 || lOutRate < lInRate) return false;
    // A fractional ratio is accepted from 8 upwards: 44100 to 384000 (about 8.71) passes, 48000 to
    // 352800 (7.35) does not.
    if (!Divides(lInRate, lOutRate) &&
        !(static_cast<double>(lOutRate) / static_cast<double>(lInRate) >= 8.0))
        return false;
    return clPolyphaseDesign::CanConvert(lInRate, lOutRate);
}

// ---- clPolyphaseXtr

void clPolyphaseXtr::Build(bool bMinPhase)
{
    // The cut-off shrinks by out/in when decimating while Initialize lengthens the filter by
    // in/out; the two scalings belong together.
    BuildSinc(kXtrCutoff / lUp * (bDecimate ? dOutIn : 1.0));
    FinishPrototype(eWindow::kKaiserAlpha, kXtrAlpha, bMinPhase);
}

void clPolyphaseXtr::Initialize(int32_t lRatioP, bool bMinPhase)
{
    if (lRatioP == 0) throw std::range_error("clPolyphaseXtr::Initialize(): lRatioP == 0");
    clShape Shape = RatioShape(lRatioP);
    SetRatioFields(lRatioP);
    CommitRatio(Shape);
    Shape.llTaps = bDecimate ? CeilCount(kXtrTaps * dInOut) : kXtrTaps;
    CheckLength(Shape, "clPolyphaseXtr", 1, bMinPhase);
    CommitShape(Shape);
    Build(bMinPhase);
}

void clPolyphaseXtr::Initialize(int32_t lInRate, int32_t lOutRate, bool bMinPhase)
{
    clShape Shape;
    SetRateFields(lInRate, lOutRate, &Shape, false);
    CommitRatio(Shape);
    // At 2:1, CeilCount gets 1154, an even count that goes through OddUp here. The ratio overload
    // uses the count as it is, so the two overloads need not build filters of equal length.
    Shape.llTaps = bDecimate ? OddUp(CeilCount(kXtrTaps * dInOut)) : kXtrTaps;
    CheckLength(Shape, "clPolyphaseXtr", 1, bMinPhase);
    CommitShape(Shape);
    Build(bMinPhase);
}

// ---- clPolyphaseLanczos

void clPolyphaseLanczos::Build(uint16_t uOrder, bool bMinPhase)
{
    // The buffer is sized in bytes from lLength, so Build may run only after CommitShape. The
    // kernel is sampled straight into it, with no BuildSinc or window step.
    dpCoeffs = static_cast<double *>(
        Coeffs.SetSize(static_cast<size_t>(lLength) * sizeof(double), size_t{64}));
    // The centre index maps to argument 0 and index 0 to -uOrder. With uOrder 2 and 21
    // coefficients, lCentre is 10 and the step 0.2, so the arguments run from -2 to 2.
    const int32_t lCentre = lLength / 2;
    // A single coefficient has no span to fill: it is the kernel's centre.
    const double dStep = lCentre > 0 ? static_cast<double>(uOrder) / lCentre : 0.0;
    for (int32_t i = 0; i < lLength; i++)
        dpCoeffs[i] = clDSPOp::Lanczos(static_cast<double>(i - lCentre) * dStep, uOrder);
    // The phase change comes before NormalizeGain, so the gain is set on the coefficients that are
    // finally used.
    if (bMinPhase) MinimumPhase(0.0, "clPolyphaseLanczos");
    NormalizeGain();
}

void clPolyphaseLanczos::Initialize(int32_t lRatioP, uint16_t uOrder, bool bMinPhase)
{
    if (lRatioP <= 0) throw std::range_error("lRatioP <= 0");
    clShape Shape = RatioShape(lRatioP);
    // uOrder lobes on each side plus the centre: order 3 gives 7 taps. Widening first keeps the
    // arithmetic in 64 bits.
    Shape.llTaps = 2 * int64_t{uOrder} + 1;
    CheckLength(Shape, "clPolyphaseLanczos", 1, bMinPhase);
    SetRatioFields(lRatioP);
    CommitShape(Shape);
    Build(uOrder, bMinPhase);
}

void clPolyphaseLanczos::Initialize(int32_t lInRate, int32_t lOutRate, uint16_t uOrder,
                                    bool bMinPhase)
{
    if (lInRate > lOutRate) throw std::range_error("lInRate > lOutRate");
    clShape Shape;
    SetRateFields(lInRate, lOutRate, &Shape, false);
    CommitRatio(Shape);
    Shape.llTaps = 2 * int64_t{uOrder} + 1;
    CheckLength(Shape, "clPolyphaseLanczos", 1, bMinPhase);
    CommitShape(Shape);
    Build(uOrder, bMinPhase);
}

bool clPolyphaseLanczos::CanConvert(int32_t lInRate, int32_t lOutRate)
{
    if (lInRate <= 0 || lOutRate <= 0 || lOutRate < lInRate || !Divides(lInRate, lOutRate))
        return false;
    return clPolyphaseDesign::CanConvert(lInRate, lOutRate);
}

// ---- clPolyphaseOcta

void clPolyphaseOcta::Build(const clShape &Ratio, bool bNarrow, bool bKaiser)
{
    // Takes a copy because the tap count is filled in here. Unlike the other Build methods, this
    // one also checks and commits the shape, so callers only have to commit the ratio first.
    clShape Shape = Ratio;
    if (!bNarrow)
        Shape.llTaps = kOctaTaps;
    else
        Shape.llTaps = bDecimate ? CeilCount(kOctaNarrowTaps * dInOut) : kOctaNarrowTaps;
    Shape.llTaps = OddUp(Shape.llTaps);
    CheckLength(Shape, "clPolyphaseOcta");
    CommitShape(Shape);
    // The cut-off is relative to the input's own Nyquist frequency: never scaled by out/in.
    BuildSinc((bNarrow ? kOctaNarrowCutoff : kOctaCutoff) / lUp);
    // bKaiser matters only for the narrow filter. kDolph32 and kXtrAlpha are shared with
    // clPolyphaseExt and clPolyphaseXtr, so changing either value alters those designs too.
    if (!bNarrow)
        ApplyWindow(eWindow::kDolphChebyshev, kDolph32);
    else if (bKaiser)
        ApplyWindow(eWindow::kKaiserAlpha, kXtrAlpha);
    else
        ApplyWindow(eWindow::kHFT248D, 0.0);
    NormalizeGain();
}

void clPolyphaseOcta::Initialize(int32_t lRatioP, bool bNarrow, bool bKaiser)
{
    if (lRatioP == 0) throw std::range_error("clPolyphaseOcta::Initialize(): lRatioP == 0");
    // Only the narrow filter may decimate. At 8:1 the output's Nyquist frequency is 0.125 of the
    // input's, and the narrow cut-off of 0.1125 lies below it, while the wide one of 0.9 does not.
    if (lRatioP < 0 && !bNarrow)
        throw std::range_error("clPolyphaseOcta::Initialize(): lRatioP < 0");
    const clShape Shape = RatioShape(lRatioP);
    SetRatioFields(lRatioP);
    CommitRatio(Shape);
    Build(Shape, bNarrow, bKaiser);
}

void clPolyphaseOcta::Initialize(int32_t lInRate, int32_t lOutRate, bool bNarrow, bool bKaiser)
{
    if (lInRate > lOutRate && !bNarrow)
        throw std::range_error("clPolyphaseOcta::Initialize(): decimation");
    clShape Shape;
    SetRateFields(lInRate, lOutRate, &Shape, false);
    CommitRatio(Shape);
    Build(Shape, bNarrow, bKaiser);
}

bool clPolyphaseOcta::CanConvert(int32_t lInRate, int32_t lOutRate, bool bAnyRatio)
{
    if (lInRate <= 0 || lOutRate <= 0) return false;
    // bAnyRatio lifts the limit to whole upsampling factors. Whether the filter is narrow is not
    // known here, so a true result for decimation still requires bNarrow in Initialize.
    if (!bAnyRatio && !(lOutRate >= lInRate && Divides(lInRate, lOutRate))) return false;
    return clPolyphaseDesign::CanConvert(lInRate, lOutRate);
}
