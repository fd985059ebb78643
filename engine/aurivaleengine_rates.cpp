// Output format and rate choice: the format synchronisation of the engine
// thread, the automatic rates, the reachability rules, block sizing, the PCM
// and SDM mode operations and the DSD converters' set-up for the output mode.
#include "engine/aurivaleengine.h"

#include <cmath>
#include <cstdint>
#include <limits>
#include <string>

#include "engine/conversiontypes.h"
#include "engine/engineerrors.h"
#include "engine/enginelog.h"
#include "foundation/cpu.h"
#include "foundation/log.h"

namespace {

using engine_log::LogInfo;

// The rate as the converters' 32-bit parameter; false when it does not fit.
bool ToInt32(uint32_t uRate, int32_t &lRate)
{
    if (uRate > static_cast<uint32_t>(std::numeric_limits<int32_t>::max())) return false;
    lRate = static_cast<int32_t>(uRate);
    return true;
}

// log2 of the value has no fractional part (below the double's epsilon).
bool IsWholeLog2(uint32_t uValue)
{
    // A power of two leaves no fraction: 8 gives 3.0 minus 3, while 6 gives about 2.585 and leaves
    // 0.585. For 0 the logarithm is minus infinity, the difference is NaN and the comparison is
    // false, so 0 counts as not whole.
    const double dLog = std::log2(static_cast<double>(uValue));
    return dLog - std::floor(dLog) < 2.220446049250313e-16;
}

// The integer attribute of the element, false when it has none.
bool IntAttribute(clXmlElement *pElement, const char *cpName, int32_t &lValue)
{
    clString *pValue = nullptr;
    // The null test must come first, since the short circuit keeps the call off a missing element.
    // On false lValue is left as the caller set it.
    if (pElement == nullptr || !pElement->TryGetAttribute(&pValue, cpName)) return false;
    lValue = pValue->ToInt();
    return true;
}

} // namespace

// Compares what the source reports now with the values stored at the last set-up. SwitchMode
// zeroes those stored values, so a mode change shows up here as a format change even when the
// track is the same.
bool clAurivaleEngine::TrackFormatChanged()
{
    const uint64_t uFrameBytes = Transport->GetFrameSize();
    const uint64_t uSampleSize = Transport->GetSampleSize();
    const uint64_t uChannels = Transport->GetChannels();
    // Converts bytes to single values: a DSD byte carries eight one-bit values. 2352 bytes of
    // 2-byte PCM are 1176 values, or 588 per channel in stereo; 9408 DSD bytes with a value size
    // of 1 are 75264 values, or 37632 per channel. A zero size or channel count gives 0 instead of
    // a division by zero.
    const uint64_t uFrameValues =
        uSampleSize != 0 ? uFrameBytes / uSampleSize * (Transport->IsDSD() ? 8 : 1) : 0;
    const uint64_t uChannelFrame = uChannels != 0 ? uFrameValues / uChannels : 0;
    const uint32_t uRate = GetTransportRate();
    return uFrameBytes != sizeFrameBytes || uChannelFrame != sizeChannelFrame || uRate != uBaseRate;
}

// Brings the output into line with the source in a fixed order: output mode, rate entering the
// chain, output rate, buffers and chain, then the start of the device. Each step reads what the
// one before it settled. False means that the transport or the output is missing or that no usable
// rate was found; Init and a second failed start throw instead.
bool clAurivaleEngine::SyncTrackFormat()
{
    if (Transport == nullptr || AEngine == nullptr) return false;
    // Nothing to do while the source keeps its format.
    if (!TrackFormatChanged()) return true;

    // The output mode the source asks for, then the rate entering the chain.
    if (bAutoSDM) AutoSwitchSDM();
    // Read only after the possible mode switch, because the switch reinitialises the DSD
    // converters and GetTransportRate asks them whether they decimate. The same DSD track can
    // therefore enter the chain at 2822400 or, decimated, at 176400.
    uBaseRate = GetTransportRate();

    // Pass-through at the source's own rate.
    const bool bDSD = Transport->IsDSD();
    // Pass-through needs the output already in the matching mode. A DSD source on a PCM output is
    // not passed through, even with no filter chosen, and goes to ChooseOutputRate.
    const bool bPassPCM =
        !bDSD && lFilter == FilterType::kNone && AEngine->HasPCM() && !AEngine->GetSDM();
    const bool bPassSDM = bDSD && bDirectSDM && AEngine->HasSDM() && AEngine->GetSDM();
    if (bPassPCM || bPassSDM) {
        // An output already at the source's rate keeps running. Otherwise it is stopped before the
        // rate is queried and set, and a refusal ends the set-up, with no fallback to another
        // rate.
        if (AEngine->GetSampleRate() != uBaseRate) {
            StopOutput();
            if (!AEngine->IsRateSupported(uBaseRate)) return false;
            AEngine->SetSampleRate(uBaseRate);
        }
    } else if (!ChooseOutputRate(AEngine->GetSDM())) {
        // No output rate the chain can reach.
        return false;
    }

    // The block sizes and the chain for the new format.
    LogInfo("Rate or blocksize change triggered");
    const uint64_t uFrameBytes = Transport->GetFrameSize();
    const uint64_t uSampleSize = Transport->GetSampleSize();
    const uint64_t uChannels = Transport->GetChannels();
    const uint64_t uChannelFrame =
        uSampleSize != 0 && uChannels != 0
            ? uFrameBytes / uSampleSize * (Transport->IsDSD() ? 8 : 1) / uChannels
            : 0;
    LogInfo("Rate: " + std::to_string(uBaseRate) + ", block size: " + std::to_string(uFrameBytes) +
            ", frame size: " + std::to_string(uChannelFrame));
    // Has to follow the rate choice: Init throws while the output rate is 0, and it picks the SDM
    // or the PCM chain by the output's current mode.
    Init();
    LogInfo("Initialization complete, starting audio engine");

    // A stopped output is started, once more after a reinitialisation.
    if (!AEngine->IsActive()) {
        // The FIFO holds 1.5 s for safety; the pushes keep it at the latency target
        // for blocks of sizeBlockUnits 1/75 s.
        AEngine->SetLatencyTarget(static_cast<double>(sizeBlockUnits) / 75.0);
        ClearHeard();
        uHeardFloor = 0;
        try {
            AEngine->SetBufferTime(1.5);
            AEngine->Start();
        } catch (const clXMiniEngine &Failure) {
            // Only this exception type leads to the second attempt; others go straight to the
            // caller, as does a failure of the second Start. The buffer time is set again after
            // Reinitialize, before the device starts.
            g_LogFile.Log(
                '#',
                (std::string("clAurivaleEngine::SyncTrackFormat(): ") + Failure.what()).c_str());
            LogInfo("Starting backend failed, attempt to reinitialize...");
            AEngine->Reinitialize();
            AEngine->SetBufferTime(1.5);
            AEngine->Start();
        }
    }
    return true;
}

// Settles the output rate for the given mode, then checks that the chosen filter or modulator can
// reach it from uBaseRate. A requested rate of 0 means automatic choice. On false the output may
// already be stopped or set to another rate.
bool clAurivaleEngine::ChooseOutputRate(bool bSDMMode)
{
    if (uRequestedRate == 0) {
        const bool bFound =
            bSDMMode ? AutoRateSDM(lOversampling, lModulator) : AutoRatePCM(lFilter);
        if (!bFound) {
            LogInfo("No suitable output rate for " + std::to_string(uBaseRate) + ", stop");
            return false;
        }
    } else if (AEngine->GetSampleRate() != uRequestedRate) {
        // The requested rate, when the output takes it; a running output stops first.
        if (AEngine->GetSampleRate() != 0) StopOutput();
        if (!AEngine->IsRateSupported(uRequestedRate)) return false;
        AEngine->SetSampleRate(uRequestedRate);
    }
    // The check uses the rate the output reports, not the requested one. It also covers the case
    // where the requested rate was already set and the branch above did nothing, since the source
    // or the filter may have changed meanwhile.
    const uint32_t uOutput = AEngine->GetSampleRate();
    const bool bPossible = bSDMMode ? IsRatePossibleSDM(uOutput, lOversampling, lModulator)
                                    : IsRatePossiblePCM(uOutput, lFilter);
    if (!bPossible) {
        g_LogFile.Log('#', ("Requested filter not possible with this rate combination " +
                            std::to_string(uBaseRate) + "/" + std::to_string(uOutput) + ", stop")
                               .c_str());
        return false;
    }
    return true;
}

namespace {

// Whether the rate belongs to the source rate's family (0 matches nothing).
bool SameFamily(uint32_t uRate, uint32_t uBase)
{
    // Zero is refused first, which also keeps the remainders below from dividing by zero.
    if (uBase == 0 || uRate == 0) return false;
    if (uRate == uBase) return true;
    // The larger rate must be a whole multiple of the smaller. 176400 and 44100 match, 48000 and
    // 44100 do not, and neither do 144000 and 96000, although both are multiples of 48000.
    if (uRate > uBase) return uRate % uBase == 0;
    return uBase % uRate == 0;
}

} // namespace

// Takes the last entry of the output's rate list that passes the limit, the family rule and the
// filter's reachability, so an ascending list yields the highest usable rate. With a 44100 source,
// a limit of 192000, the family rule on and the IIR filter, 192000 fails the family test and
// 176400 is taken, being 4 times the source.
bool clAurivaleEngine::AutoRatePCM(int32_t lFilterIdx)
{
    if (AEngine == nullptr) return false;
    const std::vector<int32_t> vecRates = AEngine->vecRates;
    uint32_t uChosen = 0;
    for (size_t i = vecRates.size(); i-- > 0;) {
        // The list is signed; zero and negative entries are dropped before the cast would turn a
        // negative one into a huge rate.
        if (vecRates[i] <= 0) continue;
        const uint32_t uRate = static_cast<uint32_t>(vecRates[i]);
        if (uRate > uDefaultRate) continue;
        if (bAutoFamily && !SameFamily(uRate, uBaseRate)) continue;
        if (IsRatePossiblePCM(uRate, lFilterIdx)) {
            uChosen = uRate;
            break;
        }
    }
    if (uChosen == 0) return false;
    // The output is stopped only for a real change of rate, so a track that leads to the same
    // choice does not interrupt it here.
    if (uChosen != AEngine->GetSampleRate()) {
        StopOutput();
        AEngine->SetSampleRate(uChosen);
        LogInfo("Automatic output rate: " + std::to_string(uChosen));
    }
    return true;
}

// The same search as AutoRatePCM, with the limit for SDM rates and the modulator's reachability.
// For a 44100 source with the family rule on, 6144000 leaves a remainder and is skipped, while
// 5644800 is exactly 128 times the source and passes if the converter accepts it.
bool clAurivaleEngine::AutoRateSDM(int32_t lOversamplingIdx, int32_t lModulatorIdx)
{
    if (AEngine == nullptr) return false;
    const std::vector<int32_t> vecRates = AEngine->vecRates;
    uint32_t uChosen = 0;
    for (size_t i = vecRates.size(); i-- > 0;) {
        if (vecRates[i] <= 0) continue;
        const uint32_t uRate = static_cast<uint32_t>(vecRates[i]);
        if (uRate > uDefaultSDMRate) continue;
        if (bAutoFamily && !SameFamily(uRate, uBaseRate)) continue;
        if (IsRatePossibleSDM(uRate, lOversamplingIdx, lModulatorIdx)) {
            uChosen = uRate;
            break;
        }
    }
    if (uChosen == 0) return false;
    if (uChosen != AEngine->GetSampleRate()) {
        StopOutput();
        AEngine->SetSampleRate(uChosen);
        LogInfo("Automatic output rate: " + std::to_string(uChosen));
    }
    return true;
}

// Answers whether the filter can turn the source's rate into uRate. It is not a pure query: it
// refreshes uBaseRate from the transport on the way.
bool clAurivaleEngine::IsRatePossiblePCM(uint32_t uRate, int32_t lFilterIdx)
{
    if (Transport == nullptr) return false;
    uBaseRate = GetTransportRate();
    if (uBaseRate == 0 || uRate == 0 || lFilterIdx < FilterType::kNone || lFilterIdx > kFilterNone)
        return false;
    int32_t lIn = 0;
    int32_t lOut = 0;
    if (!ToInt32(uBaseRate, lIn) || !ToInt32(uRate, lOut)) return false;
    // Integer quotients, meaningful only together with the exact flags below. From 44100 to 96000
    // uUp is 2, but the remainder is not 0, so bUpExact keeps that pair from passing as a
    // doubling.
    const uint32_t uUp = uRate / uBaseRate;
    const uint32_t uDown = uBaseRate / uRate;
    const bool bUpExact = uRate % uBaseRate == 0;
    const bool bDownExact = uBaseRate % uRate == 0;
    switch (lFilterIdx) {
    case FilterType::kNone:
        return uRate == uBaseRate;
    case FilterType::kIIR:
    case FilterType::kFIR:
    case FilterType::kAsymFIR:
    case FilterType::kMinPhaseFIR:
    case FilterType::kFFT:
        // Only even whole ratios pass, up or down. 44100 to 88200 works; 44100 to 132300 is a
        // factor of 3 and fails, and equal rates fail as well because their factor is 1.
        return (bUpExact && uUp % 2 == 0 && uUp >= 2) ||
               (bDownExact && uDown % 2 == 0 && uDown >= 2);
    case FilterType::kPolySinc:
    case FilterType::kPolySincMP:
    case FilterType::kPolySincShort:
    case FilterType::kPolySincShortMP:
    case FilterType::kPolySincHB:
    case FilterType::kPolySincXtr:
    case FilterType::kPolySincXtrMP:
        return clPolyphaseDesign::CanConvert(lIn, lOut);
    case FilterType::kASRC:
        return uRate != uBaseRate;
    case FilterType::kPolynomial1:
    case FilterType::kPolynomial2:
        return bUpExact && uUp >= 2;
    case FilterType::kMinRingFIR:
    case FilterType::kMinRingFIRMP:
        return clPolyphaseLanczos::CanConvert(lIn, lOut);
    case FilterType::kPolySincExt:
        return clPolyphaseExt::CanConvert(lIn, lOut, 0);
    case FilterType::kClosedForm:
    case FilterType::kClosedFormFast:
    case FilterType::kClosedFormM:
        return bUpExact && IsPowerOfTwo(static_cast<int32_t>(uUp));
    case FilterType::kPolySincMQA:
    case FilterType::kPolySincMQAMP:
        return clPolyphaseMQA::CanConvert(lIn, lOut);
    case FilterType::kPolySincExt2:
        return clPolyphaseExt::CanConvert(lIn, lOut, 1);
    case FilterType::kSincM:
        // Power-of-two ratios in both directions. Equal rates pass through the upward case, since
        // the logarithm of 1 is 0, so the downward case starts at 2. A factor of 6 is refused.
        return (bUpExact && uUp >= 1 && IsWholeLog2(uUp)) ||
               (bDownExact && uDown >= 2 && IsWholeLog2(uDown));
    default: // kFilterNone
        return true;
    }
}

// The SDM counterpart of IsRatePossiblePCM; it refreshes uBaseRate too. The order of the tests
// matters: direct DSD is settled before the oversampling and modulator choices are looked at,
// because pass-through uses neither.
bool clAurivaleEngine::IsRatePossibleSDM(uint32_t uRate, int32_t lOversamplingIdx,
                                         int32_t lModulatorIdx)
{
    if (Transport == nullptr) return false;
    uBaseRate = GetTransportRate();
    // Output rates below 2000000 are never accepted for SDM, so a PCM rate such as 192000 fails
    // here whatever the modulator.
    if (uBaseRate == 0 || uRate == 0 || uRate < 2000000) return false;
    if (bDirectSDM && Transport->IsDSD()) return uRate == uBaseRate;
    if (!OversamplingType::IsKnown(lOversamplingIdx) || !ModulatorType::IsKnown(lModulatorIdx))
        return false;
    // Equal rates are accepted without asking the converter, but only once both choices are known
    // to be valid.
    if (uRate == uBaseRate) return true;
    int32_t lIn = 0;
    int32_t lOut = 0;
    if (!ToInt32(uBaseRate, lIn) || !ToInt32(uRate, lOut)) return false;
    // The first channel's converter answers for all channels.
    return DeltaSigma[0].CanConvert(lIn, lOut, lOversamplingIdx, lModulatorIdx);
}

// Sizes the block buffers for the current source and builds the chain for the output's mode. It
// needs a transport, an output, a non-zero uBaseRate and a non-zero output rate, and throws when
// one is missing, before any stored size is changed.
void clAurivaleEngine::Init()
{
    if (Transport == nullptr)
        throw clXAurivaleEngine("clAurivaleEngine::Init(): Transport == NULL");
    if (AEngine == nullptr) throw clXAurivaleEngine("clAurivaleEngine::Init(): AEngine == NULL");
    if (uBaseRate == 0) throw clXAurivaleEngine("clAurivaleEngine::Init(): uBaseRate == 0");
    if (AEngine->GetSampleRate() == 0)
        throw clXAurivaleEngine("clAurivaleEngine::Init(): AEngine rate == 0");
    bPreEmphasis = 0;
    const uint64_t uFrameBytes = Transport->GetFrameSize();
    const uint64_t uSampleSize = Transport->GetSampleSize();
    const uint64_t uChannels = Transport->GetChannels();
    // A source that reports no value size or no channels cannot be sized.
    if (uSampleSize == 0 || uChannels == 0 || uFrameBytes == 0)
        throw clXAurivaleEngine("clAurivaleEngine::Init(): invalid source format");
    // These sizes are what TrackFormatChanged compares with, so storing them marks the format as
    // set up.
    sizeFrameBytes = uFrameBytes;
    sizeFrameValues = uFrameBytes / uSampleSize * (Transport->IsDSD() ? 8 : 1);
    sizeChannelFrame = sizeFrameValues / uChannels;
    LogInfo("Block size: " + std::to_string(uFrameBytes) +
            " (sample: " + std::to_string(uSampleSize) + ")");
    // The buffers hold sizeBlockUnits source frames, because a block is that many frames long.
    // BlockDoubles has room for one double per value, which for DSD means one per bit.
    AlignedBlockFor<unsigned char>(ReadBuffer, sizeFrameBytes * sizeBlockUnits);
    AlignedBlockFor<unsigned char>(DirectBuffer, sizeFrameBytes * 32 * sizeBlockUnits);
    AlignedBlockFor<double>(BlockDoubles, sizeFrameValues * sizeBlockUnits);
    // The output's mode decides, not the source: DSD played on a PCM output gets the PCM chain.
    if (AEngine->GetSDM()) {
        InitSDM();
    } else {
        InitPCM();
    }
}

// Does nothing before initialisation or without an output. The value is kept in uRequestedRate,
// where ChooseOutputRate finds it at a later set-up; 0 hands the choice back to the automatic
// search.
void clAurivaleEngine::SetSampleRate(uint32_t uRate)
{
    if (!bInitialized || AEngine == nullptr) return;
    try {
        uRequestedRate = uRate;
        if (uRate != 0) {
            LogInfo("Requested output rate: " + std::to_string(uRate));
            // While the engine thread plays, the next set-up applies the rate:
            // it stops the device first and builds the chain for it.
            if (bRun.load() == 0) AEngine->SetSampleRate(uRate);
        } else {
            LogInfo("Automatic output rate switching enabled");
        }
    } catch (...) {
        engine_rethrow("clAurivaleEngine::SetSampleRate(): ");
    }
}

uint32_t clAurivaleEngine::GetSampleRate()
{
    if (AEngine == nullptr) engine_fail("GetSampleRate", "AEngine == NULL");
    return AEngine->GetSampleRate();
}

// Sets only the flag. The switch itself happens in SyncTrackFormat, when it next sees a changed
// format. Without SDM support in the output the flag stays as it was and the answer is false.
bool clAurivaleEngine::SetAutoSDM(bool bOn)
{
    if (AEngine == nullptr) engine_fail("SetAutoSDM", "AEngine == NULL");
    if (!AEngine->HasSDM()) return false;
    bAutoSDM = bOn ? 1 : 0;
    LogInfo(bAutoSDM ? "AutoSDM enabled" : "AutoSDM disabled");
    return bAutoSDM != 0;
}

bool clAurivaleEngine::SetSDM(bool bSDM)
{
    if (AEngine == nullptr) engine_fail("SetSDM", "AEngine == NULL");
    // From any other thread, playback ends first: the switch changes the
    // output's FIFO and the DSD converters the engine thread is using.
    if (bRun.load() != 0 && !IsEngineThread()) Stop();
    return SwitchMode(bSDM);
}

// Changes the output's mode and sets up the DSD converters to match. Callers check AEngine
// beforehand and see to it that the output is no longer in use.
bool clAurivaleEngine::SwitchMode(bool bSDMMode)
{
    // Clearing the stored format makes TrackFormatChanged report a change, so the next
    // SyncTrackFormat rebuilds the buffers and the chain for the new mode.
    uBaseRate = 0;
    sizeFrameBytes = 0;
    sizeChannelFrame = 0;
    sizeDrain = 0;
    // The output's answer, not the wish, drives the remaining steps, so converters and log follow
    // the mode it returned.
    const bool bMode = AEngine->SetSDM(bSDMMode);
    IntegratorM(bMode);
    // Comes after IntegratorM, since the rate depends on whether the converters decimate.
    uBaseRate = GetTransportRate();
    LogInfo(bMode ? "Audio engine SDM mode enabled" : "Audio engine PCM mode enabled");
    return bMode;
}

bool clAurivaleEngine::GetSDM()
{
    if (AEngine == nullptr) engine_fail("GetSDM", "AEngine == NULL");
    return AEngine->GetSDM();
}

bool clAurivaleEngine::FullSDM()
{
    if (Transport == nullptr) engine_fail("FullSDM", "Transport == NULL");
    if (AEngine == nullptr) engine_fail("FullSDM", "AEngine == NULL");
    // The matrix rules this out because PrepareBlockSDM then takes the source through doubles
    // instead of handling its DSD bytes.
    return Transport->IsDSD() && AEngine->GetSDM() && !bMatrix;
}

bool clAurivaleEngine::IsModeSDM()
{
    if (!bInitialized) engine_fail("IsModeSDM", "not initialized");
    clSafeMutex Lock(Mutex);
    if (Transport == nullptr) engine_fail("IsModeSDM", "Transport == NULL");
    if (AEngine == nullptr) engine_fail("IsModeSDM", "AEngine == NULL");
    // Tells whether this source could be played as SDM, going by what the output supports; unlike
    // FullSDM it ignores the current mode.
    return Transport->IsDSD() && AEngine->HasSDM();
}

// Makes the output's mode follow the source: DSD to SDM, anything else to PCM. A mode that already
// fits returns early, so the output is not stopped for nothing.
void clAurivaleEngine::AutoSwitchSDM()
{
    if (!bInitialized || AEngine == nullptr || Transport == nullptr || !AEngine->HasSDM()) return;
    const bool bDSD = Transport->IsDSD();
    if (AEngine->GetSDM() == bDSD) return;
    // The device has to be idle before SwitchMode changes its mode and the converters.
    StopOutput();
    const bool bMode = SwitchMode(bDSD);
    LogInfo(bMode ? "Auto-switch to SDM mode" : "Auto-switch to PCM mode");
}

// Predicts, without starting playback, whether the filter design for the current track is already
// in the cache. It answers false whenever it cannot tell: during playback, for DSD or SDM, for
// filters outside the four asked below, and on any exception.
bool clAurivaleEngine::IsDesignCached()
{
    try {
        if (!bInitialized || bRun.load() != 0) return false;
        clSafeMutex Lock(Mutex);
        if (Transport == nullptr || AEngine == nullptr || AEngine->GetSDM() || Transport->IsDSD())
            return false;
        const uint32_t uIn = Transport->GetCurrentTrackRate();
        if (uIn == 0) return false;
        // The rate ChooseOutputRate will take: the requested one, or AutoRatePCM's choice.
        uint32_t uOut = uRequestedRate;
        // A requested rate makes uOut non-zero from the start, so the loop does not run at all.
        // Otherwise it walks from the end with the same tests as AutoRatePCM and stops at the
        // first match, but leaves the output's rate alone.
        for (size_t i = AEngine->vecRates.size(); uOut == 0 && i-- > 0;) {
            const int32_t lRate = AEngine->vecRates[i];
            if (lRate <= 0 || static_cast<uint32_t>(lRate) > uDefaultRate) continue;
            if (bAutoFamily && !SameFamily(static_cast<uint32_t>(lRate), uIn)) continue;
            if (IsRatePossiblePCM(static_cast<uint32_t>(lRate), lFilter))
                uOut = static_cast<uint32_t>(lRate);
        }
        if (uOut == 0) return false;
        // Equal rates need no conversion, so there is no design to wait for.
        if (uOut == uIn) return true;
        int32_t lIn = 0;
        int32_t lOut = 0;
        if (!ToInt32(uIn, lIn) || !ToInt32(uOut, lOut)) return false;
        // The engine thread designs with denormals flushed (Execute's guard): the key names
        // the control word.
        const clFlushDenormals Flush;
        // The first flag selects the Short variants, the second the MP ones; they have to agree
        // with the filter or another design would be looked up.
        switch (lFilter) {
        case FilterType::kPolySinc:
            return clPolyphaseDesign::IsCached(lIn, lOut, false, false);
        case FilterType::kPolySincMP:
            return clPolyphaseDesign::IsCached(lIn, lOut, false, true);
        case FilterType::kPolySincShort:
            return clPolyphaseDesign::IsCached(lIn, lOut, true, false);
        case FilterType::kPolySincShortMP:
            return clPolyphaseDesign::IsCached(lIn, lOut, true, true);
        default:
            return false;
        }
    } catch (...) {
        return false;
    }
}

uint32_t clAurivaleEngine::GetBaseRate()
{
    return uBaseRate;
}

uint32_t clAurivaleEngine::GetTransportRate()
{
    if (Transport == nullptr) return 0;
    // DSD[0] can speak for every channel because IntegratorM initialises them all with the same
    // parameters. As an example, 2822400 becomes 2822400 / 16 = 176400 while the converters
    // decimate.
    const uint32_t uRate = Transport->GetCurrentTrackRate();
    // DSD played to PCM is decimated by 16 before the PCM chain.
    if (Transport->IsDSD() && DSD[0].IsDecimating()) return uRate / clDSD::kFactor;
    return uRate;
}

// Opens the selected transport and reports its rate. On failure the selection is cleared, so
// Transport is null afterwards and has to be selected again.
bool clAurivaleEngine::OpenAndGetTransportRate(uint32_t &uRate)
{
    uRate = 0;
    // A refused selection leaves no source: type 0 and an empty argument, so that
    // neither the remote's GetTransport nor the stored state keeps what was refused.
    const auto fnUndo = [this, &uRate] {
        lTransportType = TRANSPORT_NONE;
        strTransportArg.Clear();
        Transport = nullptr;
        uRate = 0;
    };
    if (Transport == nullptr) {
        fnUndo();
        return false;
    }
    try {
        if (Transport->Open(strTransportArg.c_str())) {
            // A CD is opened only to read its rate and closed again; other sources stay open after
            // success.
            if (IsCDSelected()) {
                uRate = Transport->GetSampleRate();
                Transport->Close();
            } else {
                uRate = GetTransportRate();
            }
            return true;
        }
        fnUndo();
        return false;
    } catch (...) {
        fnUndo();
        engine_rethrow("clAurivaleEngine::OpenAndGetTransportRate(): ");
    }
}

// Initialises the DSD converter of every channel for the output mode. In SDM mode the filter
// follows lIntegrator, with 0 standing for IIR; in PCM mode the parameters come from the settings.
void clAurivaleEngine::IntegratorM(bool bSDMMode)
{
    if (bSDMMode) {
        int32_t lFilterType = 0;
        if (lIntegrator == IntegratorType::kFIR) {
            lFilterType = 8;
            LogInfo("IntegratorM: FIR");
        } else if (lIntegrator == IntegratorType::kCIC) {
            lFilterType = 9;
            LogInfo("IntegratorM: CIC");
        } else {
            LogInfo("IntegratorM: IIR");
        }
        for (uint32_t i = 0; i < kChannels; i++)
            DSD[i].Initialize(10, lFilterType, true, false);
        return;
    }
    int32_t lConv = 0;
    int32_t lFilt = 0;
    int32_t lGain = 0;
    int32_t lReadConv = 0;
    int32_t lReadFilt = 0;
    int32_t lReadGain = 0;
    const bool bConv = IntAttribute(pSettings, "pdm_conv", lReadConv);
    const bool bFilt = IntAttribute(pSettings, "pdm_filt", lReadFilt);
    const bool bGain = IntAttribute(pSettings, "dsd_6db", lReadGain);
    // All three attributes must be present, or none is used: pdm_conv and pdm_filt without dsd_6db
    // leave the conversion at (0, 0) with the gain off.
    if (bConv && bFilt && bGain) {
        // Values outside the accepted sets fall back to 0 one by one: a pdm_conv of 7 becomes 0
        // while 10 is kept, and a pdm_filt of 9 becomes 0. Any non-zero dsd_6db turns the gain on.
        lConv = ((lReadConv >= 1 && lReadConv <= 6) || lReadConv == 10) ? lReadConv : 0;
        lFilt = (lReadFilt >= 1 && lReadFilt <= 8) ? lReadFilt : 0;
        lGain = lReadGain;
    }
    for (uint32_t i = 0; i < kChannels; i++)
        DSD[i].Initialize(lConv, lFilt, lGain != 0, true);
    LogInfo("SDM conversion parameters (" + std::to_string(lConv) + ", " + std::to_string(lFilt) +
            ")");
    LogInfo(lGain != 0 ? "DSD 6 dB gain enabled" : "DSD 6 dB gain disabled");
}
