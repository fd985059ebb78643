// The biquad cascade: one clDSPOp per section, filtered section after section.
#include "dsp/resampling/iircascade.h"

#include "dsp/dspop/dspop.h"
#include "foundation/cpu.h"

#include <algorithm>
#include <atomic>
#include <memory>
#include <stdexcept>

#include <immintrin.h>

namespace {

// Cascades up to this many sections run skewed (below).
constexpr int32_t kMaxSkewed = 64;

// One sample through one section: c the five coefficients, st x[n-1], x[n-2], y[n-1],
// y[n-2]; the terms added in the order clDSPOp::IIRFilterBiquad adds them, so the result
// is that function's bit for bit.
inline double Section(const double *c, double *st, double dIn)
{
    const double dOut = c[0] * dIn + c[1] * st[0] + c[2] * st[1] + c[3] * st[2] + c[4] * st[3];
    st[1] = st[0];
    st[0] = dIn;
    st[3] = st[2];
    st[2] = dOut;
    return dOut;
}

// Section s = W g + j's five coefficients and four state values (x1, x2, y1, y2) as lane j
// of nine rows, for the kernels with W sections to a vector; lanes past the last section
// stay as they are (zero).
template <int32_t W>
void GatherLanes(const double *dpC, const double *dpState, int32_t S, int32_t g,
                 double (&Lanes)[9][W])
{
    for (int32_t j = 0; j < W; j++) {
        const int32_t s = W * g + j;
        if (s >= S) continue;
        for (int32_t k = 0; k < 5; k++)
            Lanes[k][j] = dpC[5 * s + k];
        for (int32_t k = 0; k < 4; k++)
            Lanes[5 + k][j] = dpState[4 * s + k];
    }
}

// The reverse for the state: lane j of the rows x1, x2, y1, y2 back to section W g + j.
template <int32_t W>
void ScatterState(const double (&Lanes)[4][W], int32_t S, int32_t g, double *dpState)
{
    for (int32_t j = 0; j < W; j++) {
        const int32_t s = W * g + j;
        if (s >= S) continue;
        for (int32_t k = 0; k < 4; k++)
            dpState[4 * s + k] = Lanes[k][j];
    }
}

// The skewed cascade of up to 4 x G sections in the AVX2 build without fused multiply-add:
// lane j of vector g is section s = 4 g + j, running kSkew samples behind the lane before
// it, so a step waits on the step kSkew before it and consecutive steps overlap; the same
// products and sums as Section, lane by lane. A lane whose sample lies outside the block
// (in the first and last kSkew x (S - 1) steps) computes but keeps its state.
template <int32_t G>
__attribute__((target("avx2"))) void SkewedAvx2(const double *dpC, double *dpState, int32_t S,
                                                double *dpData, int32_t lCount)
{
    constexpr int32_t kSkew = 2;
    // Out[k][g]: the outputs of step t - 1 - k.
    __m256d C[G][5], X1[G], X2[G], Y1[G], Y2[G], Out[kSkew][G];
    for (int32_t g = 0; g < G; g++) {
        alignas(32) double Lanes[9][4] = {};
        GatherLanes(dpC, dpState, S, g, Lanes);
        for (int32_t k = 0; k < 5; k++)
            C[g][k] = _mm256_load_pd(Lanes[k]);
        X1[g] = _mm256_load_pd(Lanes[5]);
        X2[g] = _mm256_load_pd(Lanes[6]);
        Y1[g] = _mm256_load_pd(Lanes[7]);
        Y2[g] = _mm256_load_pd(Lanes[8]);
        for (int32_t k = 0; k < kSkew; k++)
            Out[k][g] = _mm256_setzero_pd();
    }
    const __m256d Lane = _mm256_setr_pd(0, 1, 2, 3);
    const int32_t lLast = S - 1;
    const int64_t llLag = int64_t{kSkew} * lLast; // the last section's lag in samples
    const int64_t llSteps = int64_t{lCount} + llLag;
    for (int64_t t = 0; t < llSteps; t++) {
        const bool bEdge = t < llLag || t >= lCount;
        const __m256d Sample = _mm256_set1_pd(t < lCount ? dpData[t] : 0.0);
        __m256d In[G];
        for (int32_t g = 0; g < G; g++) {
            const __m256d &Made = Out[kSkew - 1][g];
            const __m256d Shifted = _mm256_permute4x64_pd(Made, 0x90); // o0 o0 o1 o2
            const __m256d Below =
                g == 0 ? Sample : _mm256_permute4x64_pd(Out[kSkew - 1][g - 1], 0xFF);
            In[g] = _mm256_blend_pd(Shifted, Below, 1);
        }
        for (int32_t g = 0; g < G; g++) {
            __m256d Sum = _mm256_mul_pd(C[g][0], In[g]);
            Sum = _mm256_add_pd(Sum, _mm256_mul_pd(C[g][1], X1[g]));
            Sum = _mm256_add_pd(Sum, _mm256_mul_pd(C[g][2], X2[g]));
            Sum = _mm256_add_pd(Sum, _mm256_mul_pd(C[g][3], Y1[g]));
            Sum = _mm256_add_pd(Sum, _mm256_mul_pd(C[g][4], Y2[g]));
            if (!bEdge) {
                X2[g] = X1[g];
                X1[g] = In[g];
                Y2[g] = Y1[g];
                Y1[g] = Sum;
            } else {
                // Lane j of vector g holds sample t - kSkew (4 g + j).
                const __m256d Sample0 = _mm256_set1_pd(static_cast<double>(t - kSkew * 4 * g));
                const __m256d Index =
                    _mm256_sub_pd(Sample0, _mm256_mul_pd(Lane, _mm256_set1_pd(kSkew)));
                const __m256d Active = _mm256_and_pd(
                    _mm256_cmp_pd(Index, _mm256_setzero_pd(), _CMP_GE_OQ),
                    _mm256_cmp_pd(Index, _mm256_set1_pd(static_cast<double>(lCount)), _CMP_LT_OQ));
                X2[g] = _mm256_blendv_pd(X2[g], X1[g], Active);
                X1[g] = _mm256_blendv_pd(X1[g], In[g], Active);
                Y2[g] = _mm256_blendv_pd(Y2[g], Y1[g], Active);
                Y1[g] = _mm256_blendv_pd(Y1[g], Sum, Active);
            }
            for (int32_t k = kSkew - 1; k > 0; k--)
                Out[k][g] = Out[k - 1][g];
            Out[0][g] = Sum;
        }
        if (t >= llLag) {
            alignas(32) double Last[4];
            _mm256_store_pd(Last, Out[0][lLast / 4]);
            dpData[t - llLag] = Last[lLast % 4];
        }
    }
    for (int32_t g = 0; g < G; g++) {
        alignas(32) double Lanes[4][4];
        _mm256_store_pd(Lanes[0], X1[g]);
        _mm256_store_pd(Lanes[1], X2[g]);
        _mm256_store_pd(Lanes[2], Y1[g]);
        _mm256_store_pd(Lanes[3], Y2[g]);
        ScatterState(Lanes, S, g, dpState);
    }
}

__attribute__((target("avx512f"))) inline __m512d Mul512(__m512d A, __m512d B)
{
    return _mm512_maskz_mul_round_pd(0xFF, A, B, _MM_FROUND_CUR_DIRECTION);
}

__attribute__((target("avx512f"))) inline __m512d Add512(__m512d A, __m512d B)
{
    return _mm512_maskz_add_round_pd(0xFF, A, B, _MM_FROUND_CUR_DIRECTION);
}

// SkewedAvx2 with eight sections to a vector (lane j of vector g is section s = 8 g + j),
// the same products and sums lane by lane. AVX-512F has fused multiply-add, so the products
// and sums are the rounding intrinsics, which the compiler never fuses.
template <int32_t G>
__attribute__((target("avx512f"))) void SkewedAvx512(const double *dpC, double *dpState, int32_t S,
                                                     double *dpData, int32_t lCount)
{
    constexpr int32_t kSkew = 2;
    __m512d C[G][5], X1[G], X2[G], Y1[G], Y2[G], Out[kSkew][G];
    for (int32_t g = 0; g < G; g++) {
        alignas(64) double Lanes[9][8] = {};
        GatherLanes(dpC, dpState, S, g, Lanes);
        for (int32_t k = 0; k < 5; k++)
            C[g][k] = _mm512_load_pd(Lanes[k]);
        X1[g] = _mm512_load_pd(Lanes[5]);
        X2[g] = _mm512_load_pd(Lanes[6]);
        Y1[g] = _mm512_load_pd(Lanes[7]);
        Y2[g] = _mm512_load_pd(Lanes[8]);
        for (int32_t k = 0; k < kSkew; k++)
            Out[k][g] = _mm512_setzero_pd();
    }
    const __m512i ShiftUp = _mm512_setr_epi64(0, 0, 1, 2, 3, 4, 5, 6);
    const __m512i Top = _mm512_set1_epi64(7);
    const __m512d Lane = _mm512_setr_pd(0, 1, 2, 3, 4, 5, 6, 7);
    const int32_t lLast = S - 1;
    const int64_t llLag = int64_t{kSkew} * lLast;
    const int64_t llSteps = int64_t{lCount} + llLag;
    for (int64_t t = 0; t < llSteps; t++) {
        const bool bEdge = t < llLag || t >= lCount;
        const __m512d Sample = _mm512_set1_pd(t < lCount ? dpData[t] : 0.0);
        __m512d In[G];
        for (int32_t g = 0; g < G; g++) {
            const __m512d Shifted = _mm512_maskz_permutexvar_pd(0xFF, ShiftUp, Out[kSkew - 1][g]);
            const __m512d Below =
                g == 0 ? Sample : _mm512_maskz_permutexvar_pd(0xFF, Top, Out[kSkew - 1][g - 1]);
            In[g] = _mm512_mask_blend_pd(0x01, Shifted, Below);
        }
        for (int32_t g = 0; g < G; g++) {
            __m512d Sum = Mul512(C[g][0], In[g]);
            Sum = Add512(Sum, Mul512(C[g][1], X1[g]));
            Sum = Add512(Sum, Mul512(C[g][2], X2[g]));
            Sum = Add512(Sum, Mul512(C[g][3], Y1[g]));
            Sum = Add512(Sum, Mul512(C[g][4], Y2[g]));
            if (!bEdge) {
                X2[g] = X1[g];
                X1[g] = In[g];
                Y2[g] = Y1[g];
                Y1[g] = Sum;
            } else {
                // Lane j of vector g holds sample t - kSkew (8 g + j).
                const __m512d Sample0 = _mm512_set1_pd(static_cast<double>(t - kSkew * 8 * g));
                const __m512d Index = _mm512_sub_pd(Sample0, Mul512(Lane, _mm512_set1_pd(kSkew)));
                const __mmask8 Active =
                    _mm512_cmp_pd_mask(Index, _mm512_setzero_pd(), _CMP_GE_OQ) &
                    _mm512_cmp_pd_mask(Index, _mm512_set1_pd(static_cast<double>(lCount)),
                                       _CMP_LT_OQ);
                X2[g] = _mm512_mask_blend_pd(Active, X2[g], X1[g]);
                X1[g] = _mm512_mask_blend_pd(Active, X1[g], In[g]);
                Y2[g] = _mm512_mask_blend_pd(Active, Y2[g], Y1[g]);
                Y1[g] = _mm512_mask_blend_pd(Active, Y1[g], Sum);
            }
            for (int32_t k = kSkew - 1; k > 0; k--)
                Out[k][g] = Out[k - 1][g];
            Out[0][g] = Sum;
        }
        if (t >= llLag) {
            alignas(64) double Last[8];
            _mm512_store_pd(Last, Out[0][lLast / 8]);
            dpData[t - llLag] = Last[lLast % 8];
        }
    }
    for (int32_t g = 0; g < G; g++) {
        alignas(64) double Lanes[4][8];
        _mm512_store_pd(Lanes[0], X1[g]);
        _mm512_store_pd(Lanes[1], X2[g]);
        _mm512_store_pd(Lanes[2], Y1[g]);
        _mm512_store_pd(Lanes[3], Y2[g]);
        ScatterState(Lanes, S, g, dpState);
    }
}

std::atomic<bool> g_bAllowAvx512{true};

} // namespace

void iir_cascade_allow_avx512(bool bAllow)
{
    g_bAllowAvx512.store(bAllow, std::memory_order_relaxed);
}

clIIRCascade::clIIRCascade() : bInitialized(false), lSectionCount(0) {}

clIIRCascade::~clIIRCascade()
{
    Uninitialize();
}

void clIIRCascade::Uninitialize()
{
    for (clDSPOp *pSection : Sections)
        delete pSection;
    Sections.clear();
    Coefficients.clear();
    State.clear();
    lSectionCount = 0;
    bInitialized = false;
}

void clIIRCascade::Initialize(const double *dpCoeffs, int32_t lSections)
{
    Uninitialize();
    if (lSections < 1) {
        bInitialized = true;
        return;
    }
    Sections.reserve(static_cast<size_t>(lSections));
    for (int32_t i = 0; i < lSections; i++) {
        std::unique_ptr<clDSPOp> Section(dspop_new());
        Section->IIRInitialize(dpCoeffs + 5 * static_cast<int64_t>(i));
        Sections.push_back(Section.release());
    }
    Coefficients.assign(dpCoeffs, dpCoeffs + 5 * static_cast<int64_t>(lSections));
    State.assign(4 * static_cast<size_t>(lSections), 0.0);
    lSectionCount = lSections;
    bInitialized = true;
}

void clIIRCascade::Process(double *dpData, int32_t lCount)
{
    if (!bInitialized) throw std::runtime_error("clIIRCascade::Process(): !bInitialized");
    if (lSectionCount < 1 || lCount <= 0) return;
    const double *dpC = Coefficients.data();
    double *dpState = State.data();
    const int32_t S = lSectionCount;
    // Skewed: step t runs section s on sample t - s, its input the value section s - 1 made
    // in step t - 1 (Carry[s]). Within a step the sections do not wait on one another, so
    // their recursions overlap. Sections run from the last to the first, each reading its
    // carry before the section below overwrites it.
    const clCpuFeatures Features = cpu_features();
    if (S <= 32 && Features.bAVX512F && g_bAllowAvx512.load(std::memory_order_relaxed)) {
        switch ((S + 7) / 8) {
        case 1:
            SkewedAvx512<1>(dpC, dpState, S, dpData, lCount);
            return;
        case 2:
            SkewedAvx512<2>(dpC, dpState, S, dpData, lCount);
            return;
        case 3:
            SkewedAvx512<3>(dpC, dpState, S, dpData, lCount);
            return;
        default:
            SkewedAvx512<4>(dpC, dpState, S, dpData, lCount);
            return;
        }
    }
    if (S <= 16 && Features.bAVX2) {
        switch ((S + 3) / 4) {
        case 1:
            SkewedAvx2<1>(dpC, dpState, S, dpData, lCount);
            return;
        case 2:
            SkewedAvx2<2>(dpC, dpState, S, dpData, lCount);
            return;
        case 3:
            SkewedAvx2<3>(dpC, dpState, S, dpData, lCount);
            return;
        default:
            SkewedAvx2<4>(dpC, dpState, S, dpData, lCount);
            return;
        }
    }
    double Carry[kMaxSkewed];
    if (S > kMaxSkewed) {
        for (int32_t lIndex = 0; lIndex < lCount; lIndex++) {
            double dValue = dpData[lIndex];
            for (int32_t s = 0; s < S; s++)
                dValue = Section(dpC + 5 * s, dpState + 4 * s, dValue);
            dpData[lIndex] = dValue;
        }
        return;
    }
    const int64_t llSteps = int64_t{lCount} + S - 1;
    for (int64_t t = 0; t < llSteps; t++) {
        const int32_t lLow = static_cast<int32_t>(std::max<int64_t>(0, t - lCount + 1));
        const int32_t lHigh = static_cast<int32_t>(std::min<int64_t>(S - 1, t));
        for (int32_t s = lHigh; s >= lLow; s--) {
            const double dIn = s == 0 ? dpData[t] : Carry[s];
            const double dOut = Section(dpC + 5 * s, dpState + 4 * s, dIn);
            if (s == S - 1)
                dpData[t - s] = dOut;
            else
                Carry[s + 1] = dOut;
        }
    }
}

void clIIRCascade::Reset()
{
    for (clDSPOp *pSection : Sections)
        pSection->IIRReset();
    std::fill(State.begin(), State.end(), 0.0);
}
