// clDeltaSigma's unpipelined per-block calls: DSD input, integrators, convolution, sizing,
// oversampling, the level meter and modulation.
#include "dsp/dspop/dspop.h"
#include "dsp/modulation/deltasigma.h"
#include "dsp/resampling/closedinterpolator.h"
#include "dsp/resampling/fftmultirate.h"
#include "dsp/resampling/filter.h"
#include "dsp/resampling/polyphase.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <stdexcept>
#include <string>

namespace {

// Turns one block of multibit or DSD input into packed DSD bytes within a single call. Each public
// call checks state and destination room first and returns -1 before touching any buffer, then
// drops the pipeline records, sizes the output, runs the chain, meters the result and modulates
// it. DSD input takes a detour at the front: its bits become doubles that are integrated and
// perhaps convolved in place. The steps communicate through members, so sizing has to come before
// oversampling, which reads the counts and middle buffer that sizing left behind.
constexpr double kSilence = -386.0;

// Room for llCount samples of T in Buffer, grown only when a block needs more and zeroed
// when it is reallocated.
template <typename T> T *Room(clDSPAlloc &Buffer, int64_t llCount)
{
    const int64_t llBytes = llCount * static_cast<int64_t>(sizeof(T));
    // A block that fits keeps the old allocation and its stale samples, so callers must not count
    // on zeros. Asking for at least one element keeps a zero count from requesting an empty block.
    if (Buffer.GetPtr() == nullptr || Buffer.GetSize() < llBytes) {
        AlignedBlockFor<T>(Buffer, std::max<int64_t>(llCount, 1));
        Buffer.Zero();
    }
    return static_cast<T *>(Buffer.GetPtr());
}

// 20 log10 of a level, -386 below the precision's smallest step.
double LevelDb(double dLevel)
{
    // The threshold is 2^-52, about -313 dB, so no result lies between that and -386.
    return dLevel < 2.220446049250313e-16 ? kSilence : 20.0 * std::log10(dLevel);
}

double LevelDb(float fLevel)
{
    // The float threshold is 2^-23, about -138.5 dB; a quieter float block reads as -386 although
    // a double block of the same level would still show its value.
    return fLevel < 1.1920928955078125e-07f ? kSilence
                                            : static_cast<double>(20.0f * std::log10(fLevel));
}

} // namespace

void clDeltaSigma::CheckInitialized(const char *cpWhere) const
{
    if (!bInitialized) throw std::runtime_error(std::string(cpWhere) + ": !bInitialized");
}

int32_t clDeltaSigma::ModulatorProcess(unsigned char *dst, int32_t *lpDstLen, const double *src,
                                       int32_t lCount)
{
    return pModulator->Process(dst, lpDstLen, src, lCount, false);
}

int32_t clDeltaSigma::ModulatorProcess(unsigned char *dst, int32_t *lpDstLen, const float *src,
                                       int32_t lCount)
{
    return pModulator->Process(dst, lpDstLen, src, lCount, false);
}

// Must run before Oversample on the same block, since it sets lOutCount, and for two stages
// lMidCount and MidBuf. The middle count is rounded up before the whole-number second ratio is
// applied: 3 samples at a first ratio of 2.5 give 8, and a second ratio of 8 then gives 64, not
// 60. Counts are held in 64 bits so that the range check sees the true size, and a block that is
// too long throws before any member changes.
template <typename T> T *clDeltaSigma::SizeOutput(int32_t n, clDSPAlloc &Out)
{
    int64_t llOut;
    if (bTwoStage) {
        const int64_t llMid = static_cast<int64_t>(std::ceil(n * dFirstRatio));
        llOut = llMid * lSecondRatio;
        if (llOut > std::numeric_limits<int32_t>::max())
            throw std::range_error("clDeltaSigma: block too long");
        lMidCount = static_cast<int32_t>(llMid);
        Room<T>(MidBuf, llMid);
    } else {
        llOut = static_cast<int64_t>(std::ceil(n * dRatio));
        if (llOut > std::numeric_limits<int32_t>::max())
            throw std::range_error("clDeltaSigma: block too long");
    }
    lOutCount = static_cast<int32_t>(llOut);
    return Room<T>(Out, llOut);
}

template <typename T> int32_t clDeltaSigma::Oversample(T *out, const T *src, int32_t n)
{
    if (bTwoStage) {
        // With a second ratio of 1 the middle count equals lOutCount, so the first stage can write
        // straight to the output and the second is skipped.
        if (lSecondRatio == 1) return pStage1->Process(out, lOutCount, src, n);
        T *pMid = static_cast<T *>(MidBuf.GetPtr());
        // The second stage receives the number of samples the first one returned; lMidCount is
        // only the room offered.
        const int32_t lMid = pStage1->Process(pMid, lMidCount, src, n);
        return pStage2->Process(out, lOutCount, pMid, lMid);
    }
    if (pFFT != nullptr) {
        if constexpr (std::is_same_v<T, float>) {
            // The FFT chain is set up in double precision: float blocks pass widened.
            double *dpIn = Room<double>(WideBuf[0], n);
            double *dpOut = Room<double>(WideBuf[1], lOutCount);
            pDSP->Convert(dpIn, src, n);
            pFFT->Put(dpIn, n);
            // When Get yields no block, silence takes its place, so the caller still receives
            // lOutCount samples and the output stays in step with the input.
            if (!pFFT->Get(dpOut, lOutCount)) pDSP->Zero(dpOut, lOutCount);
            pDSP->Convert(out, dpOut, lOutCount);
        } else {
            pFFT->Put(src, n);
            if (!pFFT->Get(out, lOutCount)) pDSP->Zero(out, lOutCount);
        }
        return lOutCount;
    }
    if (pClosed != nullptr) {
        // The factor is a power of two: 1000 samples with a shift of 6 become 64000. Widening
        // before the shift keeps a long block from overflowing ahead of the room check.
        const int64_t llCount = int64_t{n} << lShift;
        if (lOutCount < llCount) throw std::runtime_error("*lpDstLen < lResLen");
        const int32_t k = static_cast<int32_t>(llCount);
        if (!pClosed->Process(out, k, src, n)) pDSP->Zero(out, k);
        return k;
    }
    if (pStage1 != nullptr) return pStage1->Process(out, lOutCount, src, n);
    return 0;
}

// Byte 0xA0 becomes +2, -2, +2 and then five times -2, as the mask starts at the top bit. The
// count must be at most an eighth of the int32_t range, which SDM2SDM checks beforehand. The
// result points into InBuf, so the next unpacking overwrites it.
double *clDeltaSigma::UnpackDSD(const unsigned char *src, int32_t count)
{
    const int32_t n = count * 8;
    double *dpSamples = Room<double>(InBuf, n);
    for (int32_t i = 0; i < count; i++) {
        const unsigned uByte = src[i];
        double *dpOut = dpSamples + 8 * static_cast<int64_t>(i);
        for (int b = 0; b < 8; b++)
            dpOut[b] = (uByte & (0x80u >> b)) != 0 ? 2.0 : -2.0;
    }
    return dpSamples;
}

void clDeltaSigma::IntegrateDSD(double *dpSamples, int32_t n)
{
    switch (lIntegrator) {
    case 1:
        pDSP->FIRFilter(dpSamples, n);
        break;
    case 2:
        Comb.Process(dpSamples, n);
        break;
    default:
        pDSP->IIRFilter(dpSamples, n);
        break;
    }
    if (pConvolution != nullptr) {
        pConvolution->Put(dpSamples, n);
        if (!pConvolution->Get(dpSamples, n)) pDSP->Zero(dpSamples, n);
    }
}

// With unequal rates, SizeOutput must already have run for this n, because the room and middle
// buffer come from there.
int32_t clDeltaSigma::ConvertDSD(double *out, double *dpSamples, int32_t n)
{
    if (bEqualRates) {
        if (out != dpSamples) pDSP->Copy(out, dpSamples, n);
        return n;
    }
    // Every chain a DSD source may be given runs whole, as for multibit input.
    return Oversample(out, static_cast<const double *>(dpSamples), n);
}

template <typename T> void clDeltaSigma::Meter(const T *src, int32_t k)
{
    if (k <= 0) return;
    const T Rms = pDSP->RMS(src, k);
    T Lo, Hi;
    pDSP->MinMax(&Lo, &Hi, src, k);
    const T Peak = std::max(std::fabs(Lo), std::fabs(Hi));
    if constexpr (std::is_same_v<T, float>) {
        // The product with dGain is a double; narrowing it selects the float overload and its
        // higher silence threshold.
        dPeak = LevelDb(static_cast<float>(Peak * dGain));
        dRms = LevelDb(static_cast<float>(Rms * dGain));
    } else {
        dPeak = LevelDb(Peak * dGain);
        dRms = LevelDb(Rms * dGain);
    }
    dPeakHold = std::max(dPeak, dPeakHold);
}

template <typename T>
int32_t clDeltaSigma::ModulateBlock(unsigned char *dst, int32_t dstLen, const T *src, int32_t k,
                                    bool *pReset)
{
    // Goes in as the room in bytes and comes back as the bytes written.
    int32_t lBytes = dstLen;
    const int32_t lEvents = ModulatorProcess(dst, &lBytes, src, k);
    if (pReset != nullptr) *pReset = lEvents != 0;
    return lBytes;
}

// Room is compared in bits: 100 samples at two bits each need 200, so 24 bytes (192 bits) are
// refused and 25 accepted. A refused call leaves *pReset and the pipeline records as they were.
template <typename T>
int32_t clDeltaSigma::ModulateT(const char *cpWhere, unsigned char *dst, int32_t dstLen,
                                const T *src, int32_t count, bool *pReset)
{
    CheckInitialized(cpWhere);
    // The room of count symbols (two bits each for the 2-bit modulator).
    if (int64_t{dstLen} * 8 < int64_t{count} * pModulator->GetNBits()) return -1;
    if (count <= 0) {
        if (pReset != nullptr) *pReset = false;
        return 0;
    }
    // An unpipelined call: a later pipelined call must not modulate an older block.
    ClearPipeline();
    if (bMetering) Meter(src, count);
    return ModulateBlock(dst, dstLen, src, count, pReset);
}

template <typename T>
int32_t clDeltaSigma::MBM2SDMT(const char *cpWhere, unsigned char *dst, int32_t dstLen,
                               const T *src, int32_t count, bool *pReset)
{
    CheckInitialized(cpWhere);
    // Equal rates need no chain, so the caller's samples go to the modulator directly and the room
    // is judged by symbols instead of GetOutputSize.
    if (bEqualRates) return ModulateT(cpWhere, dst, dstLen, src, count, pReset);
    if (dstLen < GetOutputSize(count)) return -1;
    if (count <= 0) {
        if (pReset != nullptr) *pReset = false;
        return 0;
    }
    ClearPipeline();
    T *pOut = SizeOutput<T>(count, OutBuf);
    const int32_t k = Oversample(pOut, src, count);
    if (bMetering) Meter(pOut, k);
    return ModulateBlock(dst, dstLen, pOut, k, pReset);
}

// Accepts at most 268435455 bytes, the largest count whose eightfold still fits an int32_t. A
// negative count is treated as zero and writes nothing.
int32_t clDeltaSigma::SDM2SDM(unsigned char *dst, int32_t dstLen, const unsigned char *src,
                              int32_t count, bool *pReset)
{
    CheckInitialized("clDeltaSigma::SDM2SDM()");
    // 8 x count samples must stay a sample count.
    if (count > std::numeric_limits<int32_t>::max() / 8) return -1;
    const int32_t n = count > 0 ? count * 8 : 0;
    if (dstLen < GetOutputSize(n)) return -1;
    if (n == 0) {
        if (pReset != nullptr) *pReset = false;
        return 0;
    }
    ClearPipeline();
    double *dpSamples = UnpackDSD(src, count);
    IntegrateDSD(dpSamples, n);
    // With equal rates the integrated samples are modulated straight from InBuf; otherwise they
    // are converted into OutBuf, as the chain needs separate source and destination.
    double *dpModIn = dpSamples;
    int32_t k = n;
    if (!bEqualRates) {
        dpModIn = SizeOutput<double>(n, OutBuf);
        k = ConvertDSD(dpModIn, dpSamples, n);
    }
    if (bMetering) Meter(static_cast<const double *>(dpModIn), k);
    return ModulateBlock(dst, dstLen, static_cast<const double *>(dpModIn), k, pReset);
}

int32_t clDeltaSigma::MBM2SDM(unsigned char *dst, int32_t dstLen, const double *src, int32_t count,
                              bool *pReset)
{
    return MBM2SDMT("clDeltaSigma::MBM2SDM()", dst, dstLen, src, count, pReset);
}

int32_t clDeltaSigma::MBM2SDM(unsigned char *dst, int32_t dstLen, const float *src, int32_t count,
                              bool *pReset)
{
    return MBM2SDMT("clDeltaSigma::MBM2SDM()", dst, dstLen, src, count, pReset);
}

int32_t clDeltaSigma::Modulate(unsigned char *dst, int32_t dstLen, const double *src, int32_t count,
                               bool *pReset)
{
    return ModulateT("clDeltaSigma::Modulate()", dst, dstLen, src, count, pReset);
}

int32_t clDeltaSigma::Modulate(unsigned char *dst, int32_t dstLen, const float *src, int32_t count,
                               bool *pReset)
{
    return ModulateT("clDeltaSigma::Modulate()", dst, dstLen, src, count, pReset);
}

// Both precisions of the block steps, for the set-up's priming and the pipelined jobs.
template double *clDeltaSigma::SizeOutput<double>(int32_t, clDSPAlloc &);
// The template bodies live in this source file, so other source files can link only against the
// sample types instantiated here.
template float *clDeltaSigma::SizeOutput<float>(int32_t, clDSPAlloc &);
template int32_t clDeltaSigma::Oversample<double>(double *, const double *, int32_t);
template int32_t clDeltaSigma::Oversample<float>(float *, const float *, int32_t);
template void clDeltaSigma::Meter<double>(const double *, int32_t);
template void clDeltaSigma::Meter<float>(const float *, int32_t);
template int32_t clDeltaSigma::ModulateBlock<double>(unsigned char *, int32_t, const double *,
                                                     int32_t, bool *);
template int32_t clDeltaSigma::ModulateBlock<float>(unsigned char *, int32_t, const float *,
                                                    int32_t, bool *);
