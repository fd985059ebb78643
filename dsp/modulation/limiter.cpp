// The look-ahead limiters: sizing, the event rescale of clLimiter, and the ramps of
// clLimiterRamp.
#include "dsp/modulation/limiter.h"

#include "dsp/dspop/dspop.h"

#include "foundation/cpu.h"

#include <immintrin.h>

#include <cstring>
#include <limits>
#include <type_traits>

namespace {

// Samples per run of clLimiter's path at rest.
constexpr int32_t kRestRun = 16;

// New storage for a ring of N and a window of 2a - 1 points with its centre at exactly 1;
// nothing of the caller's object is touched until it has all succeeded.
std::unique_ptr<clLimiterStorage> MakeStorage(clDSPOp &DSP, int32_t lRing, int32_t lLookAhead)
{
    auto pNew = std::make_unique<clLimiterStorage>();
    const size_t uRing = static_cast<size_t>(lRing) * sizeof(double);
    const int32_t lWindow = 2 * lLookAhead - 1;
    pNew->Ring.SetSizeZero(uRing, 64);
    pNew->Gains.SetSize(uRing, 64);
    pNew->Window.SetSize(static_cast<size_t>(lWindow) * sizeof(double), 64);
    double *dpWindow = static_cast<double *>(pNew->Window.GetPtr());
    if (lWindow > 1) DSP.WinBlackmanHarris(dpWindow, lWindow);
    dpWindow[lLookAhead - 1] = 1.0;
    return pNew;
}

} // namespace

clLimiter<double>::clLimiter()
    : writePos(0), ringSize(0), ringMask(0), lookAhead(0), rampLeft(0), outGain(1.0),
      rampStart(1.0), gain(1.0), rampDelta(0.0), ring(nullptr), carried(nullptr), window(nullptr),
      rampPos(nullptr), pDSP(dspop_new())
{
}

clLimiter<double>::~clLimiter() = default;

void clLimiter<double>::SetSize(int32_t lLookAhead)
{
    if (lLookAhead <= 0) throw std::runtime_error("clLimiter::SetSize(): lNewSize <= 0");
    const int32_t N = clDSPOp::ToPowerOfTwo(lLookAhead);
    std::unique_ptr<clLimiterStorage> pNew = MakeStorage(*pDSP, N, lLookAhead);
    pStorage = std::move(pNew);
    ring = static_cast<double *>(pStorage->Ring.GetPtr());
    carried = static_cast<double *>(pStorage->Gains.GetPtr());
    window = static_cast<double *>(pStorage->Window.GetPtr());
    ringSize = static_cast<uint32_t>(N);
    ringMask = N - 1;
    lookAhead = lLookAhead;
    Reset();
}

void clLimiter<double>::Reset()
{
    writePos = 0;
    rampLeft = 0;
    outGain = 1.0;
    gain = 1.0;
    if (ring == nullptr) return;
    for (uint32_t u = 0; u < ringSize; u++) {
        ring[u] = 0.0;
        carried[u] = 1.0;
    }
}

// The event's rescale of the newest a stored samples (the triggering one last). Each
// sample carries a gain c (stored = input * c) and moves to c + (gain - c) * w[i], i.e. is
// multiplied by 1 + (gain / c - 1) * w[i]: with c = 1 (no event since Reset) these are the
// factors 1 + (r - 1) * w[i]; after earlier events every sample moves smoothly from the
// gain it carries now. Since gains only fall, each new carried gain lies between two gains
// that kept the sample within full scale.
void clLimiter<double>::Rescale(double dSign)
{
    const int32_t a = lookAhead;
    for (int32_t i = 0; i < a - 1; i++) {
        const int32_t p = (writePos - a + i) & ringMask;
        const double c = carried[p];
        const double f = 1.0 + (gain / c - 1.0) * window[i];
        const double v = ring[p] * f;
        ring[p] = std::fmax(-1.0, std::fmin(1.0, v));
        carried[p] = c * f;
    }
    const int32_t p = (writePos - 1) & ringMask;
    ring[p] = dSign;
    carried[p] = gain;
}

bool clLimiter<double>::Step(double *dpX)
{
    double x = *dpX;
    if (!std::isfinite(x)) x = 0.0;
    const double v = x * gain;
    ring[writePos] = v;
    carried[writePos] = gain;
    writePos = (writePos + 1) & ringMask;
    bool bEvent = false;
    if (std::fabs(v) > 1.0) {
        gain = 1.0 / std::fabs(x);
        rampStart = outGain;
        rampDelta = gain - outGain;
        Rescale(std::copysign(1.0, v));
        rampPos = window + 1;
        rampLeft = lookAhead - 1;
        bEvent = true;
    }
    if (rampLeft != 0) {
        rampLeft--;
        outGain = rampStart + rampDelta * *rampPos++;
    }
    *dpX = ring[writePos];
    return bEvent;
}

bool clLimiter<double>::Process(double *dpDest, const double *dpSrc, int32_t lCount)
{
    if (lCount <= 0) throw std::range_error("clLimiter::Process(): lCount <= 0");
    if (ring == nullptr) throw std::runtime_error("clLimiter::Process(): !bInitialized");
    bool bEvent = false;
    int32_t l = 0;
    while (l < lCount) {
        if (rampLeft == 0 && ringSize > static_cast<uint32_t>(kRestRun) &&
            writePos + kRestRun <= static_cast<int32_t>(ringSize) && l + kRestRun <= lCount &&
            RestRun(dpDest + l, dpSrc + l)) {
            l += kRestRun;
            continue;
        }
        double x = dpSrc[l];
        bEvent |= Step(&x);
        dpDest[l] = x;
        l++;
    }
    return bEvent;
}

// A run without a ramp and without a wrap of the ring, as Step would take it sample by
// sample: each output is the sample stored ringSize - 1 steps before, read before the run's
// own stores. Done, and true, only when every sample is finite and stays within full scale
// at the gain; otherwise nothing is touched.
bool clLimiter<double>::RestRun(double *dpDest, const double *dpSrc)
{
    const __m128d AbsMask = _mm_castsi128_pd(_mm_set1_epi64x(0x7FFFFFFFFFFFFFFFll));
    const __m128d One = _mm_set1_pd(1.0);
    const __m128d Gain = _mm_set1_pd(gain);
    __m128d V[kRestRun / 2];
    __m128d Slow = _mm_setzero_pd();
    for (int32_t k = 0; k < kRestRun / 2; k++) {
        const __m128d X = _mm_loadu_pd(dpSrc + 2 * k);
        V[k] = _mm_mul_pd(X, Gain);
        // Not (|x| finite and |v| <= 1): an event, or a sample Step makes 0.
        Slow = _mm_or_pd(Slow, _mm_cmpnle_pd(_mm_and_pd(V[k], AbsMask), One));
        Slow = _mm_or_pd(Slow, _mm_cmpunord_pd(_mm_sub_pd(X, X), One));
    }
    if (_mm_movemask_pd(Slow) != 0) return false;
    double *dpRing = ring + writePos;
    double *dpCarried = carried + writePos;
    // A run that ends at the ring's end reads its last output from the ring's start.
    const double dLast = ring[(writePos + kRestRun) & ringMask];
    std::memmove(dpDest, dpRing + 1, (kRestRun - 1) * sizeof(double));
    dpDest[kRestRun - 1] = dLast;
    for (int32_t k = 0; k < kRestRun / 2; k++) {
        _mm_storeu_pd(dpRing + 2 * k, V[k]);
        _mm_storeu_pd(dpCarried + 2 * k, Gain);
    }
    writePos = (writePos + kRestRun) & ringMask;
    return true;
}

bool clLimiter<double>::Process(double *dpVect, int32_t lCount)
{
    return Process(dpVect, dpVect, lCount);
}

bool clLimiter<double>::ProcessSample(double *dpDest, const double *dpSrc)
{
    if (ring == nullptr) throw std::runtime_error("clLimiter::ProcessSample(): !bInitialized");
    double x = *dpSrc;
    const bool bEvent = Step(&x);
    *dpDest = x;
    return bEvent;
}

bool clLimiter<double>::ProcessSample(double *dpX)
{
    return ProcessSample(dpX, dpX);
}

clLimiterRamp<double>::clLimiterRamp()
    : writePos(0), ringSize(0), ringMask(0), rampLeft(0), baseGain(1.0), outGain(1.0),
      rampStart(1.0), gain(1.0), rampDelta(0.0), ring(nullptr), caps(nullptr), window(nullptr),
      rampPos(nullptr), oldLeft(0), oldStart(0.0), oldDelta(0.0), oldPos(nullptr), pDSP(dspop_new())
{
}

clLimiterRamp<double>::~clLimiterRamp() = default;

void clLimiterRamp<double>::SetSize(int32_t lLookAhead)
{
    if (lLookAhead <= 0) throw std::runtime_error("clLimiterRamp::SetSize(): lNewSize <= 0");
    const int32_t N = clDSPOp::ToPowerOfTwo(lLookAhead);
    std::unique_ptr<clLimiterStorage> pNew = MakeStorage(*pDSP, N, N);
    pStorage = std::move(pNew);
    ring = static_cast<double *>(pStorage->Ring.GetPtr());
    caps = static_cast<double *>(pStorage->Gains.GetPtr());
    window = static_cast<double *>(pStorage->Window.GetPtr());
    ringSize = N;
    ringMask = N - 1;
    Reset();
}

void clLimiterRamp<double>::Reset()
{
    writePos = 0;
    rampLeft = 0;
    oldLeft = 0;
    gain = baseGain;
    outGain = baseGain;
    if (ring == nullptr) return;
    for (int32_t l = 0; l < ringSize; l++) {
        ring[l] = 0.0;
        caps[l] = std::fabs(baseGain);
    }
}

void clLimiterRamp<double>::SetGain(double dGain)
{
    Reset();
    baseGain = dGain;
    gain = dGain;
    outGain = dGain;
    if (ring == nullptr) return;
    for (int32_t l = 0; l < ringSize; l++)
        caps[l] = std::fabs(dGain);
}

// A new ramp from the gain applied now to the limit gain, ending N - 1 samples later. A
// ramp still running is kept beside it until it would have ended, and the lower of the two
// applies: a peak that the running ramp was bringing to full scale still leaves at it.
void clLimiterRamp<double>::StartRamp()
{
    if (rampLeft != 0) {
        oldLeft = rampLeft;
        oldStart = rampStart;
        oldDelta = rampDelta;
        oldPos = rampPos;
    }
    rampStart = outGain;
    rampDelta = gain - outGain;
    rampPos = window;
    rampLeft = ringSize;
}

bool clLimiterRamp<double>::SetTarget(double dGain)
{
    if (std::fabs(baseGain - dGain) < 2.220446049250313e-16) return false;
    baseGain = dGain;
    double dPeak = 0.0;
    for (int32_t l = 0; l < ringSize && ring != nullptr; l++)
        dPeak = std::fmax(dPeak, std::fabs(ring[l]));
    bool bLimited = false;
    if (std::fabs(dGain) * dPeak > 1.0) {
        gain = std::copysign(1.0 / dPeak, dGain);
        bLimited = true;
    } else {
        gain = dGain;
    }
    // Every stored sample may now leave with the new limit gain: it keeps them all within
    // full scale.
    for (int32_t l = 0; l < ringSize && ring != nullptr; l++)
        caps[l] = std::fmax(caps[l], std::fabs(gain));
    StartRamp();
    return bLimited;
}

bool clLimiterRamp<double>::Process(double *dpDest, const double *dpSrc, int32_t lCount)
{
    if (lCount <= 0) throw std::range_error("clLimiterRamp::Process(): lCount <= 0");
    if (ring == nullptr) throw std::runtime_error("clLimiterRamp::Process(): !bInitialized");
    // The samples one by one as Step takes them, with runs at rest (no ramp, no event) a run
    // at a time.
    return LimitBlock(dpDest, nullptr, dpSrc, lCount) != 0;
}

bool clLimiterRamp<double>::Process(double *dpVect, int32_t lCount)
{
    return Process(dpVect, dpVect, lCount);
}

bool clLimiterRamp<double>::ProcessSample(double *dpDest, const double *dpSrc)
{
    if (ring == nullptr) throw std::runtime_error("clLimiterRamp::ProcessSample(): !bInitialized");
    return Limit(dpDest, dpSrc) != 0;
}

bool clLimiterRamp<double>::ProcessSample(double *dpX)
{
    return ProcessSample(dpX, dpX);
}

namespace {

// Samples per run of the limiter's fast path.
constexpr int32_t kLimitRun = 16;

// One run of kLimitRun samples without a ramp: the run stores at dpRing and dpCaps (the write
// position on, no wrap) and its outputs read the samples and caps stored before it, given
// apart (dpOldRing, dpOldCaps: the ring's next kLimitRun elements, the last of them wrapped
// round to the start when the run ends at the ring's end), so the outputs come first and the
// stores after them. Done, and true, only when every sample of the run
// is finite and stays within full scale at the limit gain (magnitude dCapNow); otherwise
// nothing is touched and the samples take the one-by-one path. The two builds compute the
// same operations (no fused products), so their bits agree.
template <typename Src>
inline __attribute__((always_inline)) bool
LimitRunBase(double *dpDest, uint8_t *ucpEvents, const Src *pSrc, double *dpRing, double *dpCaps,
             const double *dpOldRing, const double *dpOldCaps, double dCapNow, double dOut)
{
    const __m128d AbsMask = _mm_castsi128_pd(_mm_set1_epi64x(0x7FFFFFFFFFFFFFFFll));
    const __m128d One = _mm_set1_pd(1.0);
    const __m128d CapNow = _mm_set1_pd(dCapNow);
    __m128d In[kLimitRun / 2];
    __m128d Slow = _mm_setzero_pd();
    for (int32_t k = 0; k < kLimitRun / 2; k++) {
        if constexpr (std::is_same_v<Src, float>)
            In[k] = _mm_cvtps_pd(
                _mm_castsi128_ps(_mm_loadl_epi64(reinterpret_cast<const __m128i *>(pSrc + 2 * k))));
        else
            In[k] = _mm_loadu_pd(pSrc + 2 * k);
        // Not (cap * |x| <= 1): an event, or a NaN or infinite sample.
        Slow = _mm_or_pd(Slow, _mm_cmpnle_pd(_mm_mul_pd(CapNow, _mm_and_pd(In[k], AbsMask)), One));
    }
    if (_mm_movemask_pd(Slow) != 0) return false;
    const __m128d G = _mm_set1_pd(dOut);
    const __m128d AbsG = _mm_and_pd(G, AbsMask);
    const __m128d SignG = _mm_andnot_pd(AbsMask, G);
    for (int32_t k = 0; k < kLimitRun / 2; k++) {
        const __m128d S = _mm_loadu_pd(dpOldRing + 2 * k);
        const __m128d C = _mm_loadu_pd(dpOldCaps + 2 * k);
        // The output gain, lowered to the stored sample's cap with its sign.
        const __m128d Over = _mm_cmpgt_pd(AbsG, C);
        const __m128d Capped = _mm_or_pd(_mm_and_pd(C, AbsMask), SignG);
        const __m128d Gain = _mm_or_pd(_mm_and_pd(Over, Capped), _mm_andnot_pd(Over, G));
        const __m128d Y = _mm_mul_pd(Gain, S);
        // Full scale with the product's sign where it rounds past 1.
        const __m128d Past = _mm_cmpgt_pd(_mm_and_pd(Y, AbsMask), One);
        const __m128d Unit = _mm_or_pd(One, _mm_andnot_pd(AbsMask, Y));
        _mm_storeu_pd(dpDest + 2 * k, _mm_or_pd(_mm_and_pd(Past, Unit), _mm_andnot_pd(Past, Y)));
    }
    if (ucpEvents != nullptr) std::memset(ucpEvents, 0, kLimitRun);
    for (int32_t k = 0; k < kLimitRun / 2; k++) {
        _mm_storeu_pd(dpRing + 2 * k, In[k]);
        _mm_storeu_pd(dpCaps + 2 * k, CapNow);
    }
    return true;
}

template <typename Src>
inline __attribute__((target("avx2"))) bool
LimitRunWide(double *dpDest, uint8_t *ucpEvents, const Src *pSrc, double *dpRing, double *dpCaps,
             const double *dpOldRing, const double *dpOldCaps, double dCapNow, double dOut)
{
    const __m256d AbsMask = _mm256_castsi256_pd(_mm256_set1_epi64x(0x7FFFFFFFFFFFFFFFll));
    const __m256d One = _mm256_set1_pd(1.0);
    const __m256d CapNow = _mm256_set1_pd(dCapNow);
    __m256d In[kLimitRun / 4];
    __m256d Slow = _mm256_setzero_pd();
    for (int32_t k = 0; k < kLimitRun / 4; k++) {
        if constexpr (std::is_same_v<Src, float>)
            In[k] = _mm256_cvtps_pd(_mm_loadu_ps(pSrc + 4 * k));
        else
            In[k] = _mm256_loadu_pd(pSrc + 4 * k);
        Slow =
            _mm256_or_pd(Slow, _mm256_cmp_pd(_mm256_mul_pd(CapNow, _mm256_and_pd(In[k], AbsMask)),
                                             One, _CMP_NLE_UQ));
    }
    if (_mm256_movemask_pd(Slow) != 0) return false;
    const __m256d G = _mm256_set1_pd(dOut);
    const __m256d AbsG = _mm256_and_pd(G, AbsMask);
    // Usually no stored sample's cap lowers the output gain and no product rounds past
    // full scale: both are checked for the whole run first, and the selects done only
    // where needed (the values are the same either way).
    __m256d Over = _mm256_setzero_pd();
    for (int32_t k = 0; k < kLimitRun / 4; k++)
        Over =
            _mm256_or_pd(Over, _mm256_cmp_pd(AbsG, _mm256_loadu_pd(dpOldCaps + 4 * k), _CMP_GT_OQ));
    const bool bCapped = _mm256_movemask_pd(Over) != 0;
    const __m256d SignG = _mm256_andnot_pd(AbsMask, G);
    __m256d Y[kLimitRun / 4];
    __m256d Past = _mm256_setzero_pd();
    for (int32_t k = 0; k < kLimitRun / 4; k++) {
        const __m256d S = _mm256_loadu_pd(dpOldRing + 4 * k);
        __m256d Gain = G;
        if (bCapped) {
            // The output gain, lowered to the stored sample's cap with its sign.
            const __m256d C = _mm256_loadu_pd(dpOldCaps + 4 * k);
            const __m256d Capped = _mm256_or_pd(_mm256_and_pd(C, AbsMask), SignG);
            Gain = _mm256_blendv_pd(G, Capped, _mm256_cmp_pd(AbsG, C, _CMP_GT_OQ));
        }
        Y[k] = _mm256_mul_pd(Gain, S);
        Past = _mm256_or_pd(Past, _mm256_cmp_pd(_mm256_and_pd(Y[k], AbsMask), One, _CMP_GT_OQ));
    }
    const bool bPast = _mm256_movemask_pd(Past) != 0;
    for (int32_t k = 0; k < kLimitRun / 4; k++) {
        if (bPast) {
            // Full scale with the product's sign where it rounds past 1.
            const __m256d Unit = _mm256_or_pd(One, _mm256_andnot_pd(AbsMask, Y[k]));
            Y[k] = _mm256_blendv_pd(Y[k], Unit,
                                    _mm256_cmp_pd(_mm256_and_pd(Y[k], AbsMask), One, _CMP_GT_OQ));
        }
        _mm256_storeu_pd(dpDest + 4 * k, Y[k]);
    }
    if (ucpEvents != nullptr) std::memset(ucpEvents, 0, kLimitRun);
    for (int32_t k = 0; k < kLimitRun / 4; k++) {
        _mm256_storeu_pd(dpRing + 4 * k, In[k]);
        _mm256_storeu_pd(dpCaps + 4 * k, CapNow);
    }
    return true;
}

} // namespace

template <typename Src>
int32_t clLimiterRamp<double>::LimitBlock(double *dpDest, uint8_t *ucpEvents, const Src *pSrc,
                                          int32_t lCount)
{
    if (lCount <= 0) return 0;
    if (cpu_features().bAVX2) return LimitBlockWide(dpDest, ucpEvents, pSrc, lCount);
    return LimitLoop<false>(dpDest, ucpEvents, pSrc, lCount);
}

template <typename Src>
__attribute__((target("avx2"))) int32_t
clLimiterRamp<double>::LimitBlockWide(double *dpDest, uint8_t *ucpEvents, const Src *pSrc,
                                      int32_t lCount)
{
    return LimitLoop<true>(dpDest, ucpEvents, pSrc, lCount);
}

template <bool bWide, typename Src>
inline __attribute__((always_inline)) int32_t
clLimiterRamp<double>::LimitLoop(double *dpDest, uint8_t *ucpEvents, const Src *pSrc,
                                 int32_t lCount)
{
    double *const dpRing = ring;
    double *const dpCaps = caps;
    const int32_t lMask = ringMask;
    const int32_t lSize = ringSize;
    int32_t lWrite = writePos;
    double dGainNow = gain;
    double dOut = outGain;
    int32_t lRamp = rampLeft;
    int32_t lEvents = 0;
    int32_t l = 0;
    while (l < lCount) {
        // A run without a ramp whose stores do not wrap: every output reads a sample stored
        // before the run, so the run's outputs come first and its stores after them (a ring
        // of kLimitRun itself would hand the run's last output its own first sample). Taken
        // only when no sample of the run lowers the gain.
        if (lRamp == 0 && lWrite + kLimitRun <= lSize && lSize > kLimitRun &&
            l + kLimitRun <= lCount) {
            const double dCapNow = std::fabs(dGainNow);
            const double *dpOldRing = dpRing + lWrite + 1;
            const double *dpOldCaps = dpCaps + lWrite + 1;
            double dWrapRing[kLimitRun];
            double dWrapCaps[kLimitRun];
            if (lWrite + kLimitRun == lSize) {
                // The last output reads the ring's first element.
                std::memcpy(dWrapRing, dpOldRing, (kLimitRun - 1) * sizeof(double));
                std::memcpy(dWrapCaps, dpOldCaps, (kLimitRun - 1) * sizeof(double));
                dWrapRing[kLimitRun - 1] = dpRing[0];
                dWrapCaps[kLimitRun - 1] = dpCaps[0];
                dpOldRing = dWrapRing;
                dpOldCaps = dWrapCaps;
            }
            bool bDone;
            uint8_t *ucpRun = ucpEvents != nullptr ? ucpEvents + l : nullptr;
            if constexpr (bWide)
                bDone = LimitRunWide(dpDest + l, ucpRun, pSrc + l, dpRing + lWrite, dpCaps + lWrite,
                                     dpOldRing, dpOldCaps, dCapNow, dOut);
            else
                bDone = LimitRunBase(dpDest + l, ucpRun, pSrc + l, dpRing + lWrite, dpCaps + lWrite,
                                     dpOldRing, dpOldCaps, dCapNow, dOut);
            if (bDone) {
                lWrite = (lWrite + kLimitRun) & lMask;
                l += kLimitRun;
                continue;
            }
        }
        // One sample as Step takes it.
        double x = static_cast<double>(pSrc[l]);
        if (!std::isfinite(x)) x = 0.0;
        const int32_t lPos = lWrite;
        dpRing[lPos] = x;
        lWrite = (lPos + 1) & lMask;
        const double s = dpRing[lWrite];
        const double dCap = dpCaps[lWrite];
        uint8_t ucEvent = 0;
        if (std::fabs(dGainNow) * std::fabs(x) > 1.0) {
            dGainNow = std::copysign(1.0 / std::fabs(x), baseGain);
            gain = dGainNow;
            outGain = dOut;
            rampLeft = lRamp;
            StartRamp();
            lRamp = rampLeft;
            ucEvent = 1;
            lEvents++;
        }
        dpCaps[lPos] = std::fabs(dGainNow);
        if (lRamp != 0) {
            rampLeft = lRamp;
            Advance();
            lRamp = rampLeft;
            dOut = outGain;
        }
        double g = dOut;
        if (std::fabs(g) > dCap) g = std::copysign(dCap, g);
        x = g * s;
        if (std::fabs(x) > 1.0) x = std::copysign(1.0, x);
        dpDest[l] = x;
        if (ucpEvents != nullptr) ucpEvents[l] = ucEvent;
        l++;
    }
    writePos = lWrite;
    gain = dGainNow;
    outGain = dOut;
    rampLeft = lRamp;
    return lEvents;
}

template int32_t clLimiterRamp<double>::LimitBlock(double *, uint8_t *, const double *, int32_t);
template int32_t clLimiterRamp<double>::LimitBlock(double *, uint8_t *, const float *, int32_t);
