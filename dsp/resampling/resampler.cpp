// The arbitrary-ratio resampler: the shared table, the per-output coefficients and the
// interpolating and decimating loops.
#include "dsp/resampling/resampler.h"

#include "dsp/dspop/dspop.h"
#include "foundation/thread.h"

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <stdexcept>

namespace {

// Turns a stream at one rate into a stream at another by sliding a windowed-sinc kernel over a
// history of recent inputs. Initialize must run first: it sets the ratio, builds or attaches the
// process-wide table and, below ratio 1, designs the low-pass. Both Process overloads run
// ProcessT, which feeds the history until the phase falls below 1 and then asks Output for one
// sample; Output gets its coefficients from GetFilt, which also moves the phase on by 1 / ratio.
// Phase, history and undelivered outputs live in the object, so one call continues where the
// previous one stopped.
constexpr int32_t kTableLength = 128000;
constexpr int32_t kTableCentre = 64000;
// Tied to the 0.001 step in Initialize and to the literals 63000 and 62000 in GetFilt, which are
// 63 and 62 samples of table points; change them together.
constexpr int32_t kPointsPerSample = 1000;
constexpr int32_t kTaps = 127;
constexpr int32_t kHalf = 63;
constexpr double kBeta = 14.96454265;
constexpr double kCutoff = 0.95351;
constexpr double kDecimTaps = 191.0;

} // namespace

clDSPAlloc clReSampler::TableBuffer;
clMutex clReSampler::TableMutex;
// Read and written under TableMutex.
bool clReSampler::bTableReady = false;

clReSampler::clReSampler()
    : lTableLength(kTableLength), lTaps(kTaps), lPreload(1), dRatio(1.0), dStep(1.0), dPhase(0.0),
      pTable(nullptr), pWindow(nullptr), pCoeffs(nullptr), pDSP(dspop_new())
{
    // Room for a few carried outputs, so that keeping them in ProcessT does not normally allocate.
    Carry.reserve(16);
}

clReSampler::~clReSampler()
{
    delete pDSP;
}

void clReSampler::Window(double *dpDest, int32_t lCount)
{
    pDSP->WinKaiser(dpDest, kBeta, lCount);
}

void clReSampler::Initialize(double dRatioP)
{
    // The low-pass length (int)(191 / ratio + 0.5) must be a positive 32-bit count; every
    // other ratio is refused with the design's own text before anything changes.
    if (!(dRatioP > 0.0) || !std::isfinite(dRatioP) ||
        !(kDecimTaps / dRatioP + 0.5 < static_cast<double>(std::numeric_limits<int32_t>::max())))
        throw std::range_error("clDSPOp::FIRDesign(): lTaps <= 0");
    // Ratio 0.5, for example, gives a cutoff of 0.476755 and (int)(382 + 0.5) = 382 taps. From
    // ratio 1 up ProcessT never runs the low-pass, so none is designed.
    if (dRatioP < 1.0)
        pDSP->FIRDesign(kCutoff * dRatioP, static_cast<int32_t>(kDecimTaps / dRatioP + 0.5), false);

    {
        clSafeMutex Hold(TableMutex);
        if (!bTableReady) {
            double *dpTable = static_cast<double *>(TableBuffer.SetSize(
                static_cast<size_t>(kTableLength) * sizeof(double), size_t{64}));
            for (int32_t k = 0; k < kTableLength; k++)
                dpTable[k] = k == kTableCentre
                                 ? 1.0
                                 : clDSPOp::Sinc(static_cast<double>(k - kTableCentre) * 0.001);
            pWindow = static_cast<double *>(
                WindowBuf.SetSize(static_cast<size_t>(kTableLength) * sizeof(double), size_t{64}));
            // Window is virtual, so the object that builds the table decides its shape for the
            // whole process.
            Window(pWindow, kTableLength);
            pDSP->Mul(dpTable, pWindow, kTableLength);
            WindowBuf.Free();
            pWindow = nullptr;
            // Set last: if a step above throws, the flag stays false and the next Initialize
            // builds the table again. Once it is set the table is not written any more, so GetFilt
            // reads it without the lock.
            bTableReady = true;
        }
        pTable = static_cast<const double *>(TableBuffer.GetPtr());
    }

    pCoeffs = static_cast<double *>(
        CoeffBuf.SetSize(static_cast<size_t>(kTaps) * sizeof(double), size_t{64}));
    // The history is the library's item buffer with its array replaced here: 2 x 127 zeros.
    double *dpItems = new double[2 * kTaps]();
    // The new array exists before the old one goes, so a failed allocation leaves the history as
    // it was.
    delete[] History.pItems;
    History.pItems = dpItems;
    History.uSize = kTaps;
    History.uPos = 0;

    dRatio = dRatioP;
    dStep = 1.0 / dRatioP;
    dPhase = 0.0;
    lTableLength = kTableLength;
    lTaps = kTaps;
    lPreload = 1;
    Carry.clear();
}

void clReSampler::GetFilt()
{
    const double P = dPhase;
    if (P > 1.0) throw std::range_error("clReSampler::GetFiltLP(): P > 1");
    // The phase slides the kernel between two history items: at P = 0 the table centre falls on
    // coefficient 63, at P = 1 on coefficient 64. For P = 0.25, a is 63750, so coefficient 63
    // reads point 63750 and coefficient 0 point 750.
    const double a = kTableCentre - kPointsPerSample * P;
    const double dFloor = std::floor(a);
    const int32_t i = static_cast<int32_t>(dFloor);
    const double f = a - dFloor;
    // The loop below goes down 63 x 1000 points, so a smaller i would index before the table.
    if (i < 63000) throw std::range_error("clReSampler::GetFilt(): ni < 0");
    if (i >= kTableLength) throw std::range_error("clReSampler::GetFilt(): ni >= L");
    for (int32_t m = 0; m <= kHalf; m++) {
        const int32_t n = i - kPointsPerSample * m;
        pCoeffs[kHalf - m] = pTable[n] * (1.0 - f) + pTable[n + 1] * f;
    }
    // The other half starts one sample higher: for P = 0.25, coefficient 64 reads point 64750 and
    // coefficient 126 point 126750.
    const double a1 = kPointsPerSample + a;
    const double dFloor1 = std::floor(a1);
    const int32_t i1 = static_cast<int32_t>(dFloor1);
    const double f1 = a1 - dFloor1;
    if (i1 + 62000 >= kTableLength - 1)
        throw std::range_error("clReSampler::GetFilt(): (ni1 + 1) >= L");
    for (int32_t m = 0; m < kHalf; m++) {
        const int32_t n = i1 + kPointsPerSample * m;
        pCoeffs[kHalf + 1 + m] = pTable[n] * (1.0 - f1) + pTable[n + 1] * f1;
    }
    dPhase = P + dStep;
}

double clReSampler::Output()
{
    GetFilt();
    const double dSum = pDSP->Sum(pCoeffs, kTaps);
    // Scaling the coefficients to a sum of 1 keeps the gain for a constant input at 1 whatever the
    // phase.
    pDSP->Mul(pCoeffs, 1.0 / dSum, kTaps);
    return pDSP->DotProduct(History.GetWindow(), pCoeffs, kTaps);
}

template <typename T>
int32_t clReSampler::ProcessT(T *pDest, int32_t lDstLen, const T *pSrc, int32_t lSrcLen)
{
    if (lSrcLen <= 0 || pTable == nullptr) return 0;
    int32_t lCount = 0;
    // Outputs carried from the last call come first.
    size_t uCarried = 0;
    while (uCarried < Carry.size() && lCount < lDstLen)
        pDest[lCount++] = static_cast<T>(Carry[uCarried++]);
    Carry.erase(Carry.begin(), Carry.begin() + static_cast<std::ptrdiff_t>(uCarried));
    auto Emit = [&](double dValue) {
        // Once one output is carried, later ones must queue behind it, or the order would break.
        if (lCount < lDstLen && Carry.empty())
            pDest[lCount++] = static_cast<T>(dValue);
        else
            Carry.push_back(dValue);
    };

    int32_t lPos = 0;
    // The first output needs one input in the history; with a single input in the first call, that
    // call returns no output.
    while (lPreload > 0) {
        if (lPos >= lSrcLen) return lCount;
        History.Put(static_cast<double>(pSrc[lPos++]));
        lPreload--;
    }
    if (dRatio >= 1.0) {
        // Interpolate: at most one input per output.
        while (lPos < lSrcLen) {
            // The step is at most 1 here, so one subtraction brings the phase back below 1, as
            // GetFilt needs. At ratio 2 the phase runs 0, 0.5, then 1.0, which takes the next
            // input and returns to 0.
            if (dPhase >= 1.0) {
                History.Put(static_cast<double>(pSrc[lPos++]));
                dPhase -= 1.0;
            }
            Emit(Output());
        }
    } else {
        // Decimate: as many low-passed inputs as the phase asks for, then one output.
        while (lPos < lSrcLen) {
            while (dPhase >= 1.0 && lPos < lSrcLen) {
                History.Put(pDSP->FIRFilterSample(static_cast<double>(pSrc[lPos++])));
                dPhase -= 1.0;
            }
            // The input ran out before the next output was due; the remaining phase waits for the
            // next call. At ratio 0.5 the step is 2, so four inputs after a Reset give two outputs
            // and leave the phase at 1.
            if (dPhase >= 1.0) break;
            Emit(Output());
        }
    }
    return lCount;
}

int32_t clReSampler::Process(double *dpDest, int32_t lDstLen, const double *dpSrc, int32_t lSrcLen)
{
    return ProcessT(dpDest, lDstLen, dpSrc, lSrcLen);
}

int32_t clReSampler::Process(float *fpDest, int32_t lDstLen, const float *fpSrc, int32_t lSrcLen)
{
    return ProcessT(fpDest, lDstLen, fpSrc, lSrcLen);
}

int32_t clReSampler::GetDelay()
{
    // The middle one of 127 taps has 63 on either side.
    if (dRatio >= 1.0) return kHalf;
    return kHalf + pDSP->FIRPeakIndex(static_cast<const double *>(nullptr), 0) - 1;
}

void clReSampler::Reset()
{
    // Before the first Initialize there may be no array to clear.
    if (History.pItems != nullptr) History.Clear();
    dPhase = 0.0;
    lPreload = 1;
    Carry.clear();
}
