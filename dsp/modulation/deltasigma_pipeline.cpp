// clDeltaSigma's pipelined per-block calls: the stage job of one block on worker 0 beside
// the meter and modulator of the block before on worker 1.
#include "dsp/dspop/dspop.h"
#include "dsp/modulation/deltasigma.h"

#include <limits>
#include <stdexcept>
#include <type_traits>

// Job 0: the new block through the chain into the slot's buffer, and its record.
void clDeltaSigma::RunStageJob(const clPipeInput &In)
{
    clPipeRecord &Rec = Pipe[ulSlot];
    clDSPAlloc &Out = PipeBuf[ulSlot];
    int32_t k = 0;
    void *vpOut = Out.GetPtr();
    if (In.lCount <= 0) {
        // An empty block: nothing enters the chain, and the next call gets no samples.
    } else if (In.lKind == kPipeFloat) {
        float *fpOut = SizeOutput<float>(In.lCount, Out);
        k = Oversample(fpOut, static_cast<const float *>(In.vpSrc), In.lCount);
        vpOut = fpOut;
    } else if (In.lKind == kPipeDouble) {
        double *dpOut = SizeOutput<double>(In.lCount, Out);
        k = Oversample(dpOut, static_cast<const double *>(In.vpSrc), In.lCount);
        vpOut = dpOut;
    } else {
        double *dpSamples = static_cast<double *>(const_cast<void *>(In.vpSrc));
        IntegrateDSD(dpSamples, In.lCount);
        // With equal rates the output is sized to the block itself and takes a copy.
        double *dpOut = SizeOutput<double>(In.lCount, Out);
        k = ConvertDSD(dpOut, dpSamples, In.lCount);
        vpOut = dpOut;
    }
    Rec = clPipeRecord{vpOut, k, 0, In.lKind};
}

// Job 1: the previous call's block through the meter and the modulator.
void clDeltaSigma::RunModulatorJob(clPipeOutput &Out)
{
    const clPipeRecord &Rec = Pipe[ulSlot ^ 1u];
    int32_t lBytes = Out.lBytes;
    Out.lBytes = 0;
    Out.lEvents = 0;
    if (Rec.lKind == kPipeEmpty) return;
    if (Rec.lKind == kPipeFloat) {
        const float *fpSrc = static_cast<const float *>(Rec.vpBuffer);
        if (bMetering) Meter(fpSrc, Rec.lCount);
        Out.lEvents = ModulatorProcess(Out.ucpDst, &lBytes, fpSrc, Rec.lCount);
    } else {
        const double *dpSrc = static_cast<const double *>(Rec.vpBuffer);
        if (bMetering) Meter(dpSrc, Rec.lCount);
        Out.lEvents = ModulatorProcess(Out.ucpDst, &lBytes, dpSrc, Rec.lCount);
    }
    Out.lBytes = lBytes;
}

void clDeltaSigma::ThreadPoolExecute(int32_t lThreadIdx, void *vpArg)
{
    if (lThreadIdx == 0)
        RunStageJob(*static_cast<const clPipeInput *>(vpArg));
    else
        RunModulatorJob(*static_cast<clPipeOutput *>(vpArg));
}

bool clDeltaSigma::PreviousFits(int32_t dstLen) const
{
    const clPipeRecord &Prev = Pipe[ulSlot ^ 1u];
    return Prev.lKind == kPipeEmpty ||
           int64_t{dstLen} * 8 >= int64_t{Prev.lCount} * pModulator->GetNBits();
}

int32_t clDeltaSigma::RunPipeline(unsigned char *dst, int32_t dstLen, const void *vpSrc, int32_t n,
                                  int32_t lKind, bool *pReset)
{
    clPipeInput In{vpSrc, n, lKind};
    clPipeOutput Out{dst, dstLen, 0};
    void *Args[2] = {&In, &Out};
    try {
        ThreadPoolSubmit(2, Args);
    } catch (...) {
        // Neither block is whole: the next call starts as the first after Reset does.
        ClearPipeline();
        throw;
    }
    ulSlot ^= 1u;
    if (pReset != nullptr) *pReset = Out.lEvents != 0;
    return Out.lBytes;
}

template <typename T>
int32_t clDeltaSigma::MBM2SDMPipelinedT(const char *cpWhere, unsigned char *dst, int32_t dstLen,
                                        const T *src, int32_t count, bool *pReset)
{
    CheckInitialized(cpWhere);
    if (bEqualRates) return Modulate(dst, dstLen, src, count, pReset);
    if (count < 0) count = 0;
    if (dstLen < GetOutputSize(count) || !PreviousFits(dstLen)) return -1;
    return RunPipeline(dst, dstLen, src, count, std::is_same_v<T, float> ? kPipeFloat : kPipeDouble,
                       pReset);
}

int32_t clDeltaSigma::SDM2SDMPipelined(unsigned char *dst, int32_t dstLen, const unsigned char *src,
                                       int32_t count, bool *pReset)
{
    CheckInitialized("clDeltaSigma::SDM2SDMPipelined()");
    if (count > std::numeric_limits<int32_t>::max() / 8) return -1;
    const int32_t n = count > 0 ? count * 8 : 0;
    if (dstLen < GetOutputSize(n) || !PreviousFits(dstLen)) return -1;
    const double *dpSamples = n > 0 ? UnpackDSD(src, count) : nullptr;
    return RunPipeline(dst, dstLen, dpSamples, n, kPipeDSD, pReset);
}

int32_t clDeltaSigma::MBM2SDMPipelined(unsigned char *dst, int32_t dstLen, const double *src,
                                       int32_t count, bool *pReset)
{
    return MBM2SDMPipelinedT("clDeltaSigma::MBM2SDMPipelined()", dst, dstLen, src, count, pReset);
}

int32_t clDeltaSigma::MBM2SDMPipelined(unsigned char *dst, int32_t dstLen, const float *src,
                                       int32_t count, bool *pReset)
{
    return MBM2SDMPipelinedT("clDeltaSigma::MBM2SDMPipelined()", dst, dstLen, src, count, pReset);
}
