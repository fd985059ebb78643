// The engine object: construction, destruction, Initialize (the "engine"
// settings and the output's creation), the accessors of stored choices and the
// seams for the output and the processor counts.
#include "engine/aurivaleengine.h"

#include <cmath>
#include <cstdio>
#include <omp.h>
#include <string>

#include "dsp/gpu/gpufactories.h"
#include "engine/conversiontypes.h"
#include "engine/engineerrors.h"
#include "engine/enginelog.h"
#include "foundation/environment.h"
#include "foundation/log.h"
#include "outputs/net/netminiengine.h"
#include "outputs/registry/outputregistry.h"

namespace {

using engine_log::LogInfo;

// The attribute's stored value, or null when the element has none.
clString *Attribute(clXmlElement *pElement, const char *cpName)
{
    // A null element reads the same as a missing attribute, so callers can pass pSettings or a
    // child element unchecked and test only the result.
    clString *pValue = nullptr;
    if (pElement != nullptr) pElement->TryGetAttribute(&pValue, cpName);
    return pValue;
}

} // namespace

// The settings element is kept as a plain pointer that the destructor does not delete.
// Initialize(), IsConvolutionEnabled() and CreateOutput() read through it later, so it has to
// outlive the engine; null is accepted and means built-in defaults.
clAurivaleEngine::clAurivaleEngine(clXmlElement *pEngineSettings)
    : AEngine(nullptr), lDisplayMode(DISPLAY_ELAPSED), lConvolutionEngine(2), uBaseRate(0),
      uRequestedRate(0), uDefaultRate(44100), uDefaultSDMRate(2822400), uOffload(0), sizeDelay(0),
      sizeFrameBytes(0), dGainComp(1.0), lFilter(0), lOversampling(6), lDither(5), lModulator(6),
      lIntegrator(0), PositionInfo(), pSettings(pEngineSettings), lTransportType(TRANSPORT_NONE),
      Transport(nullptr), DSPOp(nullptr), bInitialized(0), bMatrix(0), bVolumeControl(1),
      bInvertPhase(0), bSpeakerDelay(0), bSpeakers(0), bConvolutionReady(0), bExpandHF(0),
      bAutoFamily(0), bAutoSDM(0), bDirectSDM(1), bPipelined(0), bImpulseLoaded(), bRandom(0),
      uInRate(0), uOutRate(0), iDirection(0), iFactor(0), dRatio(0.0), dVolumeLimit(0.0),
      dVolume(0.0), bRun(0), lState(STATE_STOPPED), lEvents(0), uTrackSerial(0), bSDM2SDM(0),
      bConvolutionActive(0), lRepeat(REPEAT_OFF), bPreEmphasis(0), sizeBlockUnits(8),
      sizeFrameValues(0), sizeChannelFrame(0), sizeRead(0), sizeFrames(0), sizeOutput(0),
      sizeDrain(0), Jobs(), pThreadLock(nullptr), bThreadLockHeld(false)
{
    // The owning pointers become null before anything is allocated, so the handler below can
    // delete them all wherever an allocation threw. JobArgs points into this object's own Jobs
    // array, so a bytewise copy of the engine would refer to the wrong jobs.
    for (uint32_t i = 0; i < kChannels; i++) {
        ChannelOp[i] = nullptr;
        Polyphase[i] = nullptr;
        ClosedInterpolator[i] = nullptr;
        ConvFilter[i] = nullptr;
        JobArgs[i] = &Jobs[i];
    }
    bRun.store(0);
    lState.store(STATE_STOPPED);
    lEvents.store(0);
    uTrackSerial.store(0);
    g_LogFile.Log(' ', "libVarda version 21.3.3");
    try {
        DSPOp = dspop_new();
        for (uint32_t i = 0; i < kChannels; i++) {
            Matrix[i] = {static_cast<int32_t>(i), static_cast<int32_t>(i), 1.0, 0};
            Speakers[i] = {1.0, 0};
            dSettingsGain[i] = 1.0;
            // The linear start gain is 1/sqrt(2), about -3 dB.
            DeltaSigma[i].SetGain(0.7071067811865475);
            ChannelOp[i] = dspop_new();
        }
    } catch (...) {
        // The destructor does not run for an object whose constructor throws, so the operators
        // made so far are freed here; deleting the null ones does nothing.
        for (uint32_t i = 0; i < kChannels; i++)
            delete ChannelOp[i];
        delete DSPOp;
        throw;
    }
    PositionInfo = clPositionInfo();
}

// Teardown goes from users to used: engine thread, pool workers, output, then the stages of each
// channel. Each step has its own try block because an exception leaving a destructor ends the
// program, and so that one failing step does not skip the ones after it.
clAurivaleEngine::~clAurivaleEngine()
{
    // Stop and join the engine thread first: it uses everything below.
    try {
        // StopNL() runs with Mutex held. The lock ends with this block, before Wait(), so a thread
        // that still needs Mutex to finish is not held up by the wait.
        if (lState.load() != STATE_STOPPED || bRun.load() != 0) {
            clSafeMutex Lock(Mutex);
            StopNL();
        }
    } catch (...) {
    }
    // Wait() is also called when the state already reads stopped, since that alone does not show
    // that the thread has ended.
    try {
        Wait();
    } catch (...) {
    }
    // The workers end before any stage is deleted, so none can still be running on one.
    try {
        ThreadPoolDestroy();
    } catch (...) {
    }
    try {
        delete AEngine;
    } catch (...) {
    }
    AEngine = nullptr;
    for (uint32_t i = 0; i < kChannels; i++) {
        // The converters only borrow the convolution filters.
        try {
            // The DeltaSigma members are destroyed only after this body ends. Clearing the pointer
            // first keeps them from holding a deleted filter in between.
            DeltaSigma[i].SetConvolution(nullptr);
        } catch (...) {
        }
        try {
            delete Polyphase[i];
        } catch (...) {
        }
        try {
            delete ClosedInterpolator[i];
        } catch (...) {
        }
        try {
            delete ConvFilter[i];
        } catch (...) {
        }
        try {
            delete ChannelOp[i];
        } catch (...) {
        }
        Polyphase[i] = nullptr;
        ClosedInterpolator[i] = nullptr;
        ConvFilter[i] = nullptr;
        ChannelOp[i] = nullptr;
    }
    try {
        delete DSPOp;
    } catch (...) {
    }
    DSPOp = nullptr;
}

// Works once per object: as soon as AEngine is set, another call throws. An empty strType is
// replaced by the type chosen, which the caller sees through the reference. bInitialized becomes 1
// only after all steps have succeeded; an exception on the way leaves it 0.
void clAurivaleEngine::Initialize(clString &strType)
{
    try {
        if (AEngine != nullptr) throw clXAurivaleEngine("re-entrancy");

        // The mode of the thread pools and the output channel count.
        int32_t lMulticore = 2;
        // "auto" keeps 2. Below, 0 and 1 have branches of their own and any other integer is
        // handled like 2.
        if (clString *pValue = Attribute(pSettings, "multicore")) {
            if (*pValue != "auto") lMulticore = pValue->ToInt();
        }
        uint32_t uChannels = 2;
        if (clString *pValue = Attribute(pSettings, "channels")) {
            uChannels = pValue->ToUInt();
            if (uChannels > kChannels) uChannels = kChannels;
        }
        // Zero has to be refused here because the pool counts below divide by the channel count.
        // Counts that are too large were already cut to kChannels.
        if (uChannels == 0) throw clXAurivaleEngine("invalid channel count");

        // The GPU factories before any GPU setting is written.
        gpu_install_factories();

        // The GPU offload the settings ask for, handed to the stages through the environment.
        bool bCuda = false;
        // Without this attribute the environment stays as it is. "convolution" sets only the
        // filter variable and writes device value 0, so bCuda stays false and the threads are
        // planned as for the CPU alone. A non-zero integer is written to DSP_USE_CUDA and sets
        // bCuda; 0 turns both off.
        if (clString *pValue = Attribute(pSettings, "cuda")) {
            clEnvironment::Remove("DSP_FILTER_USE_CUDA");
            int32_t lDevice = 0;
            if (*pValue == "convolution") {
                clEnvironment::SetValue("DSP_FILTER_USE_CUDA", "1", true);
                LogInfo("CUDA convolution offload requested");
            } else {
                const int32_t lValue = pValue->ToInt();
                if (lValue != 0) {
                    lDevice = lValue;
                    bCuda = true;
                    LogInfo("CUDA offload requested");
                }
            }
            clEnvironment::SetValue("DSP_USE_CUDA", std::to_string(lDevice).c_str(), true);
            // Values inherited from the parent process would otherwise still control the CUDA
            // driver's core dumps.
            clEnvironment::Remove("CUDA_ENABLE_COREDUMP_ON_EXCEPTION");
            clEnvironment::Remove("CUDA_ENABLE_CPU_COREDUMP_ON_EXCEPTION");
            clEnvironment::Remove("CUDA_COREDUMP_FILE");
        }

        // Thread pools per channel and pipelining, from the cores and the channel count.
        const clProcessorCounts Counts = GetProcessorCounts();
        // Signed 64-bit copies keep the products and the subtraction below free of unsigned
        // wrap-around.
        const int64_t llCores = Counts.lCores;
        const int64_t llChannels = uChannels;
        LogInfo("Number of processor cores: " + std::to_string(Counts.lCores));
        int64_t llPools = 0;
        if (lMulticore == 0) {
            bPipelined = bCuda ? 1 : 0;
            llPools = 0;
        } else if (lMulticore == 1) {
            // Pipelining is forced on and the cores are shared out by whole division: 8 cores and
            // 2 channels give 4, while 4 cores and 6 channels give 0, which leaves the pools off.
            bPipelined = 1;
            llPools = llCores / llChannels;
        } else {
            // Without CUDA, pipelining needs two cores per channel and pools need three, one core
            // per channel being set aside first. With 2 channels, 8 cores give pipelining and (8 -
            // 2) / 2 = 3, while 4 cores give pipelining and no pools. With CUDA, pipelining is
            // always on and two cores per channel are enough for pools: 8 cores give 8 / 2 = 4.
            bPipelined = (bCuda || llCores >= 2 * llChannels) ? 1 : 0;
            if (!bCuda && llCores >= 3 * llChannels) {
                llPools = (llCores - llChannels) / llChannels;
            } else if (bCuda && llCores >= 2 * llChannels) {
                llPools = llCores / llChannels;
            } else {
                llPools = 0;
            }
        }
        // clTransformS reads this variable in its constructor, so only objects built after this
        // line follow it. There any non-zero value means the same fixed pool of 4 workers, not
        // this number of them.
        clEnvironment::SetValue("DSP_USE_THREADPOOLS", std::to_string(llPools).c_str(), true);
        if (llPools != 0) {
            LogInfo("DSP thread pools enabled (" + std::to_string(llPools) + ")");
        } else {
            LogInfo("DSP thread pools disabled");
        }
        LogInfo(bPipelined ? "Pipelined DSP enabled" : "Pipelined DSP disabled");

        // The drive a CD source opens.
        if (clString *pValue = Attribute(pSettings, "cd_drive")) strCDDrive = *pValue;

        // The output: the type asked for, else the settings' one; a network output looks for
        // its endpoints first.
        if (strType.IsEmpty()) {
            clString *pValue = Attribute(pSettings, "type");
            strType = pValue != nullptr ? *pValue : clString("null");
        }
        LogInfo(std::string("Audio engine: ") + strType.c_str());
        // The engine owns the returned output and deletes it in its destructor.
        AEngine = CreateOutput(strType);
        if (strType == "network" || strType == "network6") {
            // If the created object is of another class the cast gives null and discovery is
            // skipped.
            if (clNetMiniEngine *pNet = dynamic_cast<clNetMiniEngine *>(AEngine)) {
                const uint32_t uFound = pNet->Disco();
                LogInfo("Discovered " + std::to_string(uFound) + " Tethras");
            }
        }
        AEngine->Initialize(clString(""), uChannels, 0);

        // The default rates (PCM and SDM) the automatic rate choice stays below.
        clXmlElement *pDefaults = nullptr;
        // A missing element or attribute keeps the constructor's defaults, 44100 and 2822400 = 64
        // * 44100.
        if (pSettings != nullptr && pSettings->TryGetElement(&pDefaults, "defaults")) {
            if (clString *pValue = Attribute(pDefaults, "samplerate"))
                uDefaultRate = pValue->ToUInt();
            if (clString *pValue = Attribute(pDefaults, "bitrate"))
                uDefaultSDMRate = pValue->ToUInt();
        }

        // The volume limit, and whether the volume is controlled at all.
        bVolumeControl = 1;
        dVolumeLimit = 0.0;
        // volume_min is looked at only when volume_limit is present.
        if (clString *pLimit = Attribute(pSettings, "volume_limit")) {
            dVolumeLimit = pLimit->ToDouble();
            char cpText[64];
            std::snprintf(cpText, sizeof(cpText), "%g", dVolumeLimit);
            LogInfo(std::string("Volume limit: ") + cpText);
            if (clString *pMin = Attribute(pSettings, "volume_min")) {
                const double dMin = pMin->ToDouble();
                // Truncation makes everything strictly between -1 and 1 count as zero: a limit of
                // 0.5 with a minimum of -0.9 disables the control, a minimum of -1 does not.
                if (std::trunc(dVolumeLimit) == 0.0 && std::trunc(dMin) == 0.0) {
                    bVolumeControl = 0;
                    LogInfo("Volume control disabled");
                }
            }
        }
        // The volume starts at the limit, which is 0.0 when the settings give none.
        SetVolume(dVolumeLimit, false, true);

        // Rate family, direct SDM and the DSD integrator.
        bAutoFamily = 0;
        if (clString *pValue = Attribute(pSettings, "auto_family"))
            bAutoFamily = pValue->ToInt() != 0 ? 1 : 0;
        LogInfo(bAutoFamily ? "Automatic rate family enabled" : "Automatic rate family disabled");
        bDirectSDM = 1;
        if (clString *pValue = Attribute(pSettings, "direct_sdm"))
            bDirectSDM = pValue->ToInt() != 0 ? 1 : 0;
        if (clString *pValue = Attribute(pSettings, "sdm_integrator")) {
            // An integrator number that is not known falls back to the default type instead of
            // failing; a missing attribute keeps the constructor's 0.
            const int32_t lValue = pValue->ToInt();
            lIntegrator = IntegratorType::IsKnown(lValue) ? lValue : IntegratorType::kDefault;
        }
        LogInfo(bDirectSDM ? "DirectSDM enabled" : "DirectSDM disabled");

        // No source selected.
        lTransportType = TRANSPORT_NONE;
        strTransportArg.Clear();
        Transport = nullptr;

        // The DSD converters for the output's mode, the convolution and the matrix.
        IntegratorM(AEngine->GetSDM());
        // From here on the environment variables, the output and the settings members are all in
        // place for the stages to use.
        InitConvolution();
        InitMatrix();

        // Ready.
        bInitialized = 1;
        LogInfo("Initial parallel threads: " + std::to_string(Counts.lMaxThreads));
        LogInfo("Number of logical cores: " + std::to_string(Counts.lProcessors));
    } catch (...) {
        engine_rethrow("clAurivaleEngine::Initialize(): ");
    }
}

bool clAurivaleEngine::GetAutoSDM()
{
    return bAutoSDM != 0;
}

int32_t clAurivaleEngine::GetRepeat()
{
    return lRepeat;
}

bool clAurivaleEngine::GetRandom()
{
    return bRandom != 0;
}

// Reports the engine's current state, whereas IsConvolutionEnabled() reports what the settings ask
// for; the two can differ.
bool clAurivaleEngine::GetConv()
{
    return bConvolutionActive != 0;
}

// Reads the settings anew on each call, so it also works before Initialize(). Missing settings, a
// missing element or attribute, and the value 0 all give false.
bool clAurivaleEngine::IsConvolutionEnabled()
{
    clXmlElement *pConvolution = nullptr;
    if (pSettings == nullptr || !pSettings->TryGetElement(&pConvolution, "convolution"))
        return false;
    clString *pEnabled = Attribute(pConvolution, "enabled");
    return pEnabled != nullptr && pEnabled->ToInt() != 0;
}

// Initialize() gets its output only through this method, and ownership passes to the caller.
clMiniEngine *clAurivaleEngine::CreateOutput(const clString &strType)
{
    return clOutputRegistry::Create(strType, pSettings);
}

// The values fill the struct by position, so their order must match its fields. Initialize() plans
// the pools from the core count alone and only logs the other two.
clAurivaleEngine::clProcessorCounts clAurivaleEngine::GetProcessorCounts()
{
    return {dsp_core_count(), omp_get_max_threads(), omp_get_num_procs()};
}
