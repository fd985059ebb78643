// Convolution: the impulse responses' set-up (one FFT fast-convolution filter per channel,
// each response brought to the source rate) and switching the filters on and off.
#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <string>

#include "engine/aurivaleengine.h"
#include "engine/engineerrors.h"
#include "engine/enginelog.h"
#include "formats/streamreader.h"
#include "formats/waveio.h"
#include "foundation/log.h"

namespace {

using engine_log::FormatG;

// The marks used in this code: a space for progress, '#' for a failed load or a channel without a
// response, '?' for warnings and '&' for switching convolution on or off.
void Log(char cMark, const std::string &strText)
{
    g_LogFile.Log(cMark, strText.c_str());
}

// The attribute's stored value, or null when the element has none.
clString *Attribute(clXmlElement *pElement, const char *cpName)
{
    clString *pValue = nullptr;
    // A null element gives null as well, so callers have just the one result to test.
    if (pElement != nullptr) pElement->TryGetAttribute(&pValue, cpName);
    return pValue;
}

// A temporary signal-processing object for FFT and FIR state of its own.
struct clDSPOpDeleter {
    void operator()(clDSPOp *pOp) const { delete pOp; }
};
using clOwnedDSPOp = std::unique_ptr<clDSPOp, clDSPOpDeleter>;

// A count as the DSP operations take it (32-bit signed).
int32_t CountOf(uint64_t uCount)
{
    // Refused before the cast, where a larger count would turn into a negative length.
    if (uCount > static_cast<uint64_t>(INT32_MAX))
        throw std::length_error("clAurivaleEngine: impulse response too long");
    return static_cast<int32_t>(uCount);
}

// An impulse response file opened through the stream factory: one channel, its rate and
// its sample count. The reader is closed (and the stream deleted) when this goes away.
class clImpulseFile {
public:
    explicit clImpulseFile(const clString &strPath)
    {
        Wave.Open(clStreamReader::Create(strPath.c_str()));
        // Throwing from the constructor still destroys Wave, because members that are already
        // built are cleaned up, so a refused file does not stay open.
        if (Wave.GetFormatChunk()->GetChannels() > 1) throw clXAurivaleEngine("channels > 1");
    }
    uint32_t GetRate() { return Wave.GetFormatChunk()->GetSampleRate(); }
    uint64_t GetCount() { return Wave.GetSampleCount(); }
    // Reads exactly uCount samples as doubles; fewer fail with "clWaveIO::Read()".
    void Read(double *dpDest, uint64_t uCount)
    {
        // Asking for more samples than the file holds is an error and is not padded; callers limit
        // the count themselves, as LoadImpulse does with std::min.
        if (Wave.Read64(dpDest, uCount) < uCount) throw clXAurivaleEngine("clWaveIO::Read()");
    }
    void Close() { Wave.Close(); }

private:
    clWaveIO Wave;
};

} // namespace

// Discards the old filters, reads the settings, finds the common length and rate, and then loads
// the channels in parallel. An early return leaves convolution switched off without an error,
// while a bad rate or a failed load is thrown to the caller.
void clAurivaleEngine::InitConvolution()
{
    try {
        // Cleared first and set again only at the very end, so each early return and each
        // exception leaves the convolution marked as not ready.
        bConvolutionReady = 0;
        bExpandHF = 0;
        clString strPaths[kChannels];
        dGainComp = 1.0;
        for (uint32_t c = 0; c < kChannels; c++) {
            bImpulseLoaded[c] = 0;
            delete ConvFilter[c];
            ConvFilter[c] = nullptr;
        }
        uOffload &= ~static_cast<uint32_t>(OFFLOAD_CONVOLUTION);
        // Without a source rate there is nothing to bring the responses to, so the call only
        // clears the previous state.
        if (uBaseRate == 0) return;

        clXmlElement *pConvolution = nullptr;
        if (pSettings == nullptr || !pSettings->TryGetElement(&pConvolution, "convolution")) return;
        clString *pEnabled = Attribute(pConvolution, "enabled");
        // A missing attribute counts as switched off, the same as 0.
        if (pEnabled == nullptr || pEnabled->ToInt() == 0) return;
        if (clString *pValue = Attribute(pConvolution, "expand_hf"))
            bExpandHF = pValue->ToInt() != 0 ? 1 : 0;
        // The setting 0 selects engine 1 and any other number engine 2. Without the attribute
        // lConvolutionEngine keeps the value it had.
        if (clString *pValue = Attribute(pConvolution, "engine")) {
            if (pValue->ToInt() == 0) {
                lConvolutionEngine = 1;
                Log(' ', "Convolution engine: overlap-save");
            } else {
                lConvolutionEngine = 2;
                Log(' ', "Convolution engine: overlap-add");
            }
        }
        if (clString *pValue = Attribute(pConvolution, "gain_comp")) {
            const double dValue = pValue->ToDouble();
            Log(' ', "Convolution gain compensation: " + FormatG(dValue));
            // Turns decibels into a linear factor: -6 gives about 0.501 and 0 gives 1.0.
            // LoadImpulse applies it.
            dGainComp = std::pow(10.0, dValue / 20.0);
        }
        for (clXmlElement *pChild : pConvolution->listElements) {
            if (!(pChild->strName == "impulse")) continue;
            const uint32_t uChannel = pChild->GetAttribute("channel").ToUInt();
            clString &strWav = pChild->GetAttribute("wav");
            // A channel number out of range is ignored, and if a channel is listed twice the later
            // entry wins.
            if (uChannel < kChannels) strPaths[uChannel] = strWav;
        }

        // Every response gets the longest effective length; all must share one rate.
        uint64_t uLongest = 0;
        int32_t lFirstRate = 0;
        for (uint32_t c = 0; c < kChannels; c++) {
            if (strPaths[c].GetLength() == 0) continue;
            int32_t lRate = 0;
            const uint64_t uLength = GetImpulseLength(strPaths[c], &lRate);
            // With effective lengths of 1000 and 4000 both responses are loaded with 4000 taps,
            // the shorter one padded with zeros.
            uLongest = std::max(uLongest, uLength);
            if (lFirstRate == 0) lFirstRate = lRate;
            if (lRate != lFirstRate)
                throw std::runtime_error("inconsistent impulse response sampling rates");
        }
        Log(' ', "Longest IR: " + std::to_string(static_cast<int32_t>(uLongest)));
        if (uLongest == 0) {
            Log('?', "Zero length impulse responses");
            return;
        }
        if (lFirstRate > 0) {
            if (uBaseRate > static_cast<uint32_t>(INT32_MAX) ||
                !clPolyphaseDesign::CanConvert(lFirstRate, static_cast<int32_t>(uBaseRate)))
                throw std::runtime_error("unsupported rate combination");
            // One design serves all responses, which is why they must share a rate. Each channel
            // gets its own copy of the resampler, so the parallel loads below do not share a
            // history.
            IRDesign.Initialize(lFirstRate, static_cast<int32_t>(uBaseRate), 7.0);
            IRPolyphase[0].Initialize(IRDesign);
            for (uint32_t c = 1; c < kChannels; c++)
                IRPolyphase[c] = IRPolyphase[0];
        }

        // Each iteration touches only its own channel's filter, resampler, converter and
        // flag; LoadImpulse catches its own failures, the handler below anything else.
        std::atomic<int32_t> lFailures{0};
        // Atomic because several threads may add to it and to the failure count at the same time.
        std::atomic<int32_t> lGpuFilters{0};
#pragma omp parallel for schedule(dynamic, 1)
        for (int32_t i = 0; i < static_cast<int32_t>(kChannels); i++) {
            const uint32_t c = static_cast<uint32_t>(i);
            // An exception must not leave an iteration of an OpenMP loop, so it is caught here and
            // counted, and the error is raised after the loop.
            try {
                bImpulseLoaded[c] = 0;
                if (strPaths[c].GetLength() == 0) {
                    Log('#', "No impulse response for channel " + std::to_string(c));
                    // A channel without a file is not a failure; it keeps flag 0 and a null
                    // filter.
                    continue;
                }
                const bool bLoaded = LoadImpulse(c, strPaths[c], uLongest);
                bImpulseLoaded[c] = bLoaded ? 1 : 0;
                if (!bLoaded) lFailures++;
                if (ConvFilter[c] != nullptr && ConvFilter[c]->IsCuda()) lGpuFilters++;
            } catch (...) {
                bImpulseLoaded[c] = 0;
                lFailures++;
            }
        }
        // One failed response fails the whole set-up, even if the others loaded, and
        // bConvolutionReady stays 0.
        if (lFailures > 0) throw std::runtime_error("failed to load impulse response(s)");
        if (lGpuFilters > 0) uOffload |= OFFLOAD_CONVOLUTION;
        bConvolutionReady = 1;
        Log(' ', "Convolution engine ready and enabled");
    } catch (...) {
        engine_rethrow("clAurivaleEngine::InitConvolution(): ");
    }
}

void clAurivaleEngine::ReInitConvolution()
{
    // The engine thread reads the filters and flags in every block without further locking.
    if (bRun != 0) engine_fail("ReInitConvolution", "engine running");
    try {
        InitConvolution();
        // The kind-2 jobs need input room on every channel that now holds a response.
        if (uBaseRate != 0) SizeJobInputs();
    } catch (const clException &Failure) {
        // Puts this method's name in front of the text and throws the engine's own exception type,
        // which the branch below does for unknown exceptions too.
        throw clXAurivaleEngine(
            (std::string("clAurivaleEngine::ReInitConvolution(): ") + Failure.what()).c_str());
    } catch (...) {
        throw clXAurivaleEngine("clAurivaleEngine::ReInitConvolution(): unknown exception");
    }
}

// Returns the state that results and not the one asked for: Conv(true) gives false when
// IsConvolutionEnabled() says no, because that case runs the switch-off branch.
bool clAurivaleEngine::Conv(bool bEnable)
{
    try {
        if (bEnable && IsConvolutionEnabled()) {
            Log('&', "Convolution enabled");
            clSafeMutex Lock(Mutex);
            // Set even if the filters are not ready yet. LoadImpulse checks this flag and attaches
            // each filter as it is loaded.
            bConvolutionActive = 1;
            if (bConvolutionReady != 0)
                for (uint32_t c = 0; c < kChannels; c++)
                    DeltaSigma[c].SetConvolution(ConvFilter[c]);
        } else {
            Log('&', "Convolution disabled");
            clSafeMutex Lock(Mutex);
            for (uint32_t c = 0; c < kChannels; c++) {
                // Each modulator lets go of its filter before that filter is reset, and both
                // happen under the lock.
                DeltaSigma[c].SetConvolution(nullptr);
                if (ConvFilter[c] != nullptr) ConvFilter[c]->Reset();
            }
            bConvolutionActive = 0;
        }
        return bConvolutionActive != 0;
    } catch (...) {
        engine_rethrow("clAurivaleEngine::Conv(): ");
    }
}

// Reads the whole file to find the last sample that is not zero. The samples 0.5, 0, 0.2, 0, 0
// have their last one at index 2 and so length 3; a file of zeros gives 0. A clException is logged
// and also gives 0, so that file does not add to the longest length.
uint64_t clAurivaleEngine::GetImpulseLength(const clString &strPath, int32_t *plRate)
{
    try {
        clImpulseFile File(strPath);
        if (plRate != nullptr) *plRate = static_cast<int32_t>(File.GetRate());
        const uint64_t uCount = File.GetCount();
        // A count whose buffer would reach 2^31 bytes is refused here, before any read.
        clDSPAlloc Samples;
        double *dpSamples = AlignedBlockFor<double>(Samples, uCount, 64);
        File.Read(dpSamples, uCount);
        File.Close();
        const int32_t lLast = DSPOp->LastNonZero(dpSamples, CountOf(uCount));
        // A one-tap response (a level trim or a polarity flip) has length 1.
        return lLast >= 0 ? static_cast<uint64_t>(lLast) + 1 : 0;
    } catch (const clException &Failure) {
        Log('#', "Retrieving impulse length for file '" + std::string(strPath.c_str()) +
                     "' failed: " + Failure.what());
        return 0;
    }
}

// Reads one response, brings it to the source rate, applies the gain and installs a primed filter
// for the channel. Standard exceptions are logged and turned into false, which InitConvolution
// counts as a failure.
bool clAurivaleEngine::LoadImpulse(uint32_t uChannel, const clString &strPath, uint64_t uLength)
{
    try {
        if (uChannel >= kChannels) throw std::out_of_range("channel out of range");
        const uint32_t c = uChannel;
        clDSPAlloc Impulse;
        clDSPAlloc Resampled;
        clDSPAlloc Zeros;
        clDSPAlloc Coefficients;

        clImpulseFile File(strPath);
        const uint32_t uRate = File.GetRate();
        const uint64_t uCount = File.GetCount();
        // A length of 0 asks for the whole file.
        if (uLength == 0) uLength = uCount;
        const int32_t lLength = CountOf(uLength);
        const uint64_t uRead = std::min(uLength, uCount);
        double *dpImpulse = AlignedBlockFor<double>(Impulse, uLength, 64);
        // The zeros must be there before the read: a file of 1000 samples loaded at length 4000
        // fills the first 1000 places and leaves 3000 zeros as its tail.
        if (dpImpulse != nullptr) std::fill_n(dpImpulse, uLength, 0.0);
        File.Read(dpImpulse, uRead);
        File.Close();

        // The sum of the taps is the response's gain at DC: a sum of 1 is logged as 0 dB and 0.5
        // as about -6 dB. It is used for the log alone.
        float fSum = 0.0f;
        for (int32_t i = 0; i < lLength; i++)
            fSum += static_cast<float>(dpImpulse[i]);
        Log(' ', "Impulse response read from file " + std::string(strPath.c_str()) +
                     " for channel " + std::to_string(c) + " = " +
                     FormatG(20.0f * std::log10(fSum)) + " dB");

        // The current number of taps; resampling and the HF expansion both change it, and the
        // filter is built with the final value.
        int32_t n = lLength;
        if (uBaseRate != 0 && uBaseRate != uRate) {
            const double dRatio = static_cast<double>(uBaseRate) / static_cast<double>(uRate);
            const int32_t lTaps = IRPolyphase[c].GetLength();
            double *dpZeros = AlignedBlockFor<double>(Zeros, lTaps, 64);
            if (dpZeros != nullptr) std::fill_n(dpZeros, lTaps, 0.0);
            // Room for the response and the flushing zeros together: 4000 samples plus 96 taps at
            // ratio 2 make 8192.
            const int32_t lOut = CountOf(static_cast<uint64_t>(
                std::ceil(static_cast<double>(uLength + static_cast<uint64_t>(lTaps)) * dRatio)));
            double *dpOut = AlignedBlockFor<double>(Resampled, lOut, 64);
            if (dpOut != nullptr) std::fill_n(dpOut, lOut, 0.0);
            const int32_t a = std::max(0, IRPolyphase[c].Process(dpOut, lOut, dpImpulse, lLength));
            // The zeros flush the resampler's history into the response's tail.
            const int32_t b =
                std::max(0, IRPolyphase[c].Process(dpOut + a, lOut - a, dpZeros, lTaps));
            n = a + b;
            // A response with twice as many taps would come out twice as loud, so at ratio 2 each
            // tap is halved and the overall gain stays the same.
            DSPOp->Mul(dpOut, 1.0 / dRatio, n);
            Impulse.Copy(Resampled);
            Log(' ', "Impulse response resampled with ratio: " + FormatG(dRatio));
            // Only a response taken to a higher rate has an empty band above its old Nyquist
            // frequency to fill.
            if (dRatio > 1.0 && bExpandHF != 0) {
                n = ExpandHF(Impulse, n, dRatio);
                Log(' ', "HF expansion for channel " + std::to_string(c));
            }
            // Fetched again because both the copy and ExpandHF may have given Impulse a different
            // block.
            dpImpulse = static_cast<double *>(Impulse.GetPtr());
        }

        double *dpCoeffs = AlignedBlockFor<double>(Coefficients, n, 64);
        DSPOp->Copy(dpCoeffs, dpImpulse, n);
        // Only a reduction is applied. -6 dB scales the taps by about 0.501, while +3 dB gives
        // 1.41 and leaves them as they are.
        if (dGainComp < 1.0) DSPOp->Mul(dpCoeffs, dGainComp, n);

        delete ConvFilter[c];
        // Null while filter_new() runs, so a failed allocation does not leave a pointer to the
        // deleted filter.
        ConvFilter[c] = nullptr;
        ConvFilter[c] = filter_new();
        if (!ConvFilter[c]->SetImpulse(dpCoeffs, n, lConvolutionEngine))
            throw std::length_error("clFilter::SetImpulse(): response of " + std::to_string(n) +
                                    " taps refused");
        // Zeros equal to the filter's delay go in ahead of the stream, which reuses the buffer
        // that held the resampler's flush.
        const int32_t lDelay = ConvFilter[c]->GetDelay();
        if (lDelay > 0) {
            double *dpPrime = AlignedBlockFor<double>(Zeros, lDelay, 64);
            std::fill_n(dpPrime, lDelay, 0.0);
            ConvFilter[c]->Put(dpPrime, lDelay);
        }
        // If neither applies, the filter waits in ConvFilter until Conv(true) attaches it.
        if (bConvolutionActive != 0 || bMatrix != 0) DeltaSigma[c].SetConvolution(ConvFilter[c]);

        const double dGain = GetImpulseGain(dpCoeffs, n);
        double dMin = 0.0;
        double dMax = 0.0;
        DSPOp->MinMax(&dMin, &dMax, dpCoeffs, n);
        Log(' ', "Convolution filter of length " + std::to_string(n) + " initialized for channel " +
                     std::to_string(c) + " = " + FormatG(dGain) + " dB (" + FormatG(dMin) + " - " +
                     FormatG(dMax) + ")");
        return true;
    } catch (const std::exception &Failure) {
        Log('#', "Loading convolution filter impulse response file '" +
                     std::string(strPath.c_str()) + "' failed: " + Failure.what());
        return false;
    }
}

// Finds the highest magnitude in the response's spectrum and returns it in decibels; a single tap
// of 1.0 gives 0 dB. The zero padding to a power of two refines the frequency grid without
// changing the response.
double clAurivaleEngine::GetImpulseGain(const double *dpImpulse, int32_t lCount)
{
    // At least two points: the real transform of one point is not defined, and a one-tap
    // response padded to two has the same peak.
    const int32_t lSize = std::max(clDSPOp::ToPowerOfTwo(std::max(lCount, 1)), 2);
    // An object of its own, because LoadImpulse runs on several threads and setting up an FFT on
    // the shared DSPOp would disturb the others.
    clOwnedDSPOp Op(dspop_new());
    clDSPAlloc Time;
    clDSPAlloc Bins;
    double *dpTime = AlignedBlockFor<double>(Time, lSize, 64);
    std::fill_n(dpTime, lSize, 0.0);
    if (lCount > 0) std::copy_n(dpImpulse, lCount, dpTime);
    // A real transform of N points has N / 2 + 1 distinct bins, so 4096 points give 2049.
    const int32_t lBins = lSize / 2 + 1;
    clDSPComplexD *cdpBins = AlignedBlockFor<clDSPComplexD>(Bins, lBins, 64);
    Op->FFTInitialize(lSize, true);
    Op->FFTForwardRaw(cdpBins, dpTime);
    double dPeak = 0.0;
    for (int32_t k = 0; k < lBins; k++) {
        double dMagnitude = 0.0;
        double dAngle = 0.0;
        clDSPOp::ComplexToPolar(&dMagnitude, &dAngle, &cdpBins[k]);
        dPeak = std::max(dPeak, dMagnitude);
    }
    Op->FFTUninitialize();
    return 20.0 * std::log10(dPeak);
}

// Adds a high-pass, scaled to the response's level just below the old Nyquist frequency and lined
// up with its main peak, to fill the band that resampling left empty. Returns the new tap count,
// or lCount with Impulse unchanged if the high-pass does not fit.
int32_t clAurivaleEngine::ExpandHF(clDSPAlloc &Impulse, int32_t lCount, double dRatio)
{
    const int32_t lSize = std::max(clDSPOp::ToPowerOfTwo(std::max(lCount, 1)), 2);
    const int32_t lBins = lSize / 2 + 1;
    clOwnedDSPOp Op(dspop_new()); // its FFT and FIR state go with it on every path

    // A windowed-sinc low-pass at the file's old Nyquist frequency, turned into a high-pass.
    Op->FIRDesign(-1.0 / dRatio, static_cast<int32_t>(std::trunc(255.0 * dRatio + 0.5)), true);
    clDSPAlloc HighPass;
    const int32_t d = Op->FIRGetCoefficients(HighPass);
    double *dpHigh = static_cast<double *>(HighPass.GetPtr());
    Op->FFTInitialize(lSize, true);

    // Must hold the response with the high-pass behind it as well as the FFT's input. 5000 taps
    // and 510 high-pass taps need 5510, but the transform takes 8192; with 8192 taps the sum of
    // 8702 decides.
    const int32_t lPadded = std::max(lCount + d, lSize);
    clDSPAlloc XBuffer;
    clDSPAlloc YBuffer;
    clDSPAlloc ZBuffer;
    clDSPAlloc Bins;
    double *x = AlignedBlockFor<double>(XBuffer, lPadded, 64);
    double *y = AlignedBlockFor<double>(YBuffer, lPadded, 64);
    double *z = AlignedBlockFor<double>(ZBuffer, lPadded, 64);
    clDSPComplexD *cdpBins = AlignedBlockFor<clDSPComplexD>(Bins, lBins, 64);
    std::fill_n(x, lPadded, 0.0);
    std::copy_n(static_cast<const double *>(Impulse.GetPtr()), lCount, x);

    const int32_t p = Op->PeakIndex(x, lCount);
    const double s = x[p];
    Op->FFTForwardRaw(cdpBins, x);
    // Picks a bin at about 93 percent of the old Nyquist frequency, still inside the file's own
    // band. With 4097 bins and ratio 2 that is 1911.93, rounded down to 1911.
    const int32_t lBin = static_cast<int32_t>(
        std::floor(static_cast<double>(lBins) * 0.9333333333333333 * (1.0 / dRatio)));
    double dLevel = 0.0;
    double dAngle = 0.0;
    clDSPOp::ComplexToPolar(&dLevel, &dAngle, &cdpBins[std::min(lBin, lBins - 1)]);

    // The high-pass takes the sign of the response's main peak, so that the two peaks add up and
    // do not cancel.
    std::fill_n(y, lPadded, 0.0);
    for (int32_t i = 0; i < d; i++)
        y[i] = (s < 0.0 ? -dpHigh[i] : dpHigh[i]) * dLevel;
    const int32_t q = Op->PeakIndex(y, d);

    // The distance that puts the high-pass peak onto the response's peak: peaks at 300 and 255
    // give 45. A response peaking at 100 would give -155, meaning the high-pass would have to
    // start before the first tap, so it is left out.
    const int32_t lShift = p - q;
    if (lShift < 0) {
        Log('?', "warning: negative shift, would wrap - " + std::to_string(lShift));
        return lCount;
    }
    // The last high-pass tap must still fall inside the buffer, or the modulo below would wrap it
    // round to the start. The sum is made in 64 bits so that it cannot overflow.
    if (static_cast<int64_t>(lShift) + d > lPadded) {
        Log('?', "warning: too long shift, would wrap - " + std::to_string(lShift));
        return lCount;
    }
    for (int32_t i = 0; i < lPadded; i++)
        z[(static_cast<int64_t>(lShift) + lPadded + i) % lPadded] = y[i];
    Op->Add(x, z, lPadded);
    // x already holds a copy of the response plus the high-pass, so Impulse can be resized here
    // without losing anything.
    double *dpOut = AlignedBlockFor<double>(Impulse, lPadded, 64);
    std::copy_n(x, lPadded, dpOut);
    return lPadded;
}
