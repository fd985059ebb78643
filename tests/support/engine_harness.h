#pragma once
// clEngineHarness: the playback engine opened up for tests and benchmarks of its chain. It
// owns a clTestSink as the output (made directly, without Initialize's settings) and a
// clScriptedTransport as the selected source, sets up the block format the way the
// engine's format synchronisation does, and exposes the chain's members. Its seams count
// the polyphase designs and give the dithers a fixed clock.
#include <atomic>
#include <cstdint>
#include <stdexcept>

#include "engine/aurivaleengine.h"
#include "tests/support/scripted_transport.h"
#include "tests/support/test_sink.h"

class clEngineHarness : public clAurivaleEngine {
public:
    // An engine on a sink with uChannels channels of uBits bits. pEngineSettings (may be
    // null: an empty element) must outlive the harness.
    explicit clEngineHarness(uint32_t uChannels = 2, uint32_t uBits = 24,
                             clXmlElement *pEngineSettings = nullptr)
        : clAurivaleEngine(pEngineSettings != nullptr ? pEngineSettings : &OwnSettings)
    {
        pSink = new clTestSink;
        pSink->uBitsScripted = uBits;
        AEngine = pSink;
        pSink->Initialize(clString(""), uChannels, 0);
    }
    ~clEngineHarness() override
    {
        ThreadPoolDestroy();
        Transport = nullptr;
    }

    // The pool of 32 workers the engine thread starts, for block processing without it.
    void StartPool() { ThreadPoolCreate(static_cast<int32_t>(kChannels)); }

    // One block of the selected source through the PCM chain up to the push: the frames the
    // interleave buffer holds, 0 when the block was dropped.
    uint64_t NextBlock()
    {
        sizeRead = Transport->Read(ReadBuffer.GetPtr(), static_cast<uint32_t>(sizeBlockUnits));
        return PrepareBlockPCM(Transport->GetChannels(), Transport->GetBits(), Transport->IsFloat(),
                               static_cast<int32_t>(Transport->GetSampleSize()), Transport->IsDSD(),
                               static_cast<uint32_t>(Transport->GetFeatures()));
    }
    // One block of the selected source read into ReadBuffer; the values read.
    uint64_t ReadBlock()
    {
        sizeRead = Transport->Read(ReadBuffer.GetPtr(), static_cast<uint32_t>(sizeBlockUnits));
        return sizeRead;
    }
    // One block of the selected source through ProcessSDM (pushed to the sink).
    void NextBlockSDM()
    {
        ReadBlock();
        ProcessSDM(Transport->GetSampleRate(), Transport->GetChannels(), Transport->GetBits(),
                   Transport->IsFloat(), static_cast<int32_t>(Transport->GetSampleSize()),
                   Transport->IsDSD(), static_cast<uint32_t>(Transport->GetFeatures()));
    }
    // The interleave buffer's values.
    const int32_t *Interleaved() const
    {
        return static_cast<const int32_t *>(InterleaveBuffer.GetPtr());
    }
    // Channel c's buffers as doubles.
    const double *Input(uint32_t c) const
    {
        return static_cast<const double *>(InputBuffer[c].GetPtr());
    }

    clTestSink &Sink() { return *pSink; }

    // Selects the scripted source with these tracks (opened, track 1).
    void UseTracks(const std::vector<clScriptedTransport::clScript> &vecTracks)
    {
        Source.vecScripts = vecTracks;
        if (!Source.Open("")) throw std::runtime_error("clEngineHarness: Open()");
        Transport = &Source;
    }
    void UseSource(const clScriptedTransport::clScript &Track)
    {
        UseTracks(std::vector<clScriptedTransport::clScript>(1, Track));
    }

    // The DSD converters for the output mode, as the engine prepares them: on PCM output
    // they decimate by 16 (conversion 0, filter 0), on SDM output they do not.
    void PrepareDSD(bool bSDMMode)
    {
        for (uint32_t c = 0; c < kChannels; c++) {
            if (bSDMMode)
                DSD[c].Initialize(10, 0, true, false);
            else
                DSD[c].Initialize(0, 0, false, true);
        }
    }

    // The format synchronisation's work for the selected source at output rate uRate: the
    // output's mode and rate, the base rate, the block sizes and buffers, then the chain
    // set-up of the mode. The set-up's failures pass.
    void SetUp(uint32_t uRate, bool bSDMMode = false)
    {
        PrepareFormat(uRate, bSDMMode);
        RunSetUp(bSDMMode);
    }
    // The chain set-up of the mode alone, for the format PrepareFormat made.
    void RunSetUp(bool bSDMMode)
    {
        if (bSDMMode)
            InitSDM();
        else
            InitPCM();
    }
    // Everything SetUp does before the chain set-up.
    void PrepareFormat(uint32_t uRate, bool bSDMMode)
    {
        if (Transport->IsDSD()) PrepareDSD(bSDMMode);
        pSink->SetSDM(bSDMMode);
        pSink->SetSampleRate(uRate);
        uBaseRate = Transport->GetSampleRate();
        if (Transport->IsDSD() && !bSDMMode) uBaseRate /= 16;
        const uint64_t uFrameBytes = Transport->GetFrameSize();
        sizeFrameBytes = uFrameBytes;
        sizeFrameValues = uFrameBytes / Transport->GetSampleSize();
        if (Transport->IsDSD()) sizeFrameValues *= 8;
        sizeChannelFrame = sizeFrameValues / Transport->GetChannels();
        AlignedBlockFor<unsigned char>(ReadBuffer, uFrameBytes * sizeBlockUnits, 64);
        AlignedBlockFor<unsigned char>(DirectBuffer, uFrameBytes * 32 * sizeBlockUnits, 64);
        AlignedBlockFor<double>(BlockDoubles, sizeFrameValues * sizeBlockUnits, 64);
    }

    // The seams.
    std::atomic<int> iDesigns{0};
    uint32_t uClock = 1000000;
    const clPolyphaseDesign &DesignPolyphase(int32_t lKind) override
    {
        iDesigns++;
        return clAurivaleEngine::DesignPolyphase(lKind);
    }
    uint32_t GetDitherTime() override { return uClock; }
    // The workers need nothing of the engine's own start for these tests.
    void ThreadPoolInitThread(int32_t) override {}

    clScriptedTransport Source;

    // The chain's members and steps.
    using clAurivaleEngine::bConvolutionActive;
    using clAurivaleEngine::bConvolutionReady;
    using clAurivaleEngine::bDirectSDM;
    using clAurivaleEngine::bImpulseLoaded;
    using clAurivaleEngine::bInvertPhase;
    using clAurivaleEngine::BlockDoubles;
    using clAurivaleEngine::bMatrix;
    using clAurivaleEngine::bPipelined;
    using clAurivaleEngine::bPreEmphasis;
    using clAurivaleEngine::bSDM2SDM;
    using clAurivaleEngine::bSpeakerDelay;
    using clAurivaleEngine::bSpeakers;
    using clAurivaleEngine::bVolumeControl;
    using clAurivaleEngine::ChannelOp;
    using clAurivaleEngine::ClosedInterpolator;
    using clAurivaleEngine::ConvFilter;
    using clAurivaleEngine::DelayLine;
    using clAurivaleEngine::DelayLineSDM;
    using clAurivaleEngine::DeltaSigma;
    using clAurivaleEngine::dGainComp;
    using clAurivaleEngine::DirectBuffer;
    using clAurivaleEngine::Dither;
    using clAurivaleEngine::dRatio;
    using clAurivaleEngine::dVolume;
    using clAurivaleEngine::dVolumeLimit;
    using clAurivaleEngine::FFTDecimator;
    using clAurivaleEngine::FFTInterpolator;
    using clAurivaleEngine::FilterChannel;
    using clAurivaleEngine::iDirection;
    using clAurivaleEngine::iFactor;
    using clAurivaleEngine::InitPCM;
    using clAurivaleEngine::InitSDM;
    using clAurivaleEngine::InnerLoopPCM;
    using clAurivaleEngine::InputBuffer;
    using clAurivaleEngine::IntBuffer;
    using clAurivaleEngine::InterleaveBuffer;
    using clAurivaleEngine::Interpolator;
    using clAurivaleEngine::Jobs;
    using clAurivaleEngine::lDither;
    using clAurivaleEngine::lEvents;
    using clAurivaleEngine::lFilter;
    using clAurivaleEngine::lFilterBuilt;
    using clAurivaleEngine::Limiter;
    using clAurivaleEngine::LimiterRamp;
    using clAurivaleEngine::lIntegrator;
    using clAurivaleEngine::llSizeWarnedSerial;
    using clAurivaleEngine::lModulator;
    using clAurivaleEngine::lOversampling;
    using clAurivaleEngine::Matrix;
    using clAurivaleEngine::MixBuffer;
    using clAurivaleEngine::Mutex;
    using clAurivaleEngine::OutputBuffer;
    using clAurivaleEngine::Polyphase;
    using clAurivaleEngine::PolyphaseDesign;
    using clAurivaleEngine::PrepareBlockPCM;
    using clAurivaleEngine::PrepareBlockSDM;
    using clAurivaleEngine::ProcessPCM;
    using clAurivaleEngine::ProcessSDM;
    using clAurivaleEngine::ReadBuffer;
    using clAurivaleEngine::RecDecimator;
    using clAurivaleEngine::RecInterpolator;
    using clAurivaleEngine::ReSampler;
    using clAurivaleEngine::ResetBuffers;
    using clAurivaleEngine::sizeDelay;
    using clAurivaleEngine::sizeFrames;
    using clAurivaleEngine::sizeOutput;
    using clAurivaleEngine::sizeRead;
    using clAurivaleEngine::Speakers;
    using clAurivaleEngine::ThreadPoolCreate;
    using clAurivaleEngine::ThreadPoolDestroy;
    using clAurivaleEngine::ThreadPoolExecute;
    using clAurivaleEngine::uInRate;
    using clAurivaleEngine::uOffload;
    using clAurivaleEngine::uOutRate;
    using clAurivaleEngine::uTrackSerial;

private:
    clXmlElement OwnSettings{"engine"};
    clTestSink *pSink = nullptr; // owned by the engine (AEngine)
};
