#pragma once
// clTestEngine: the engine with its seams filled for tests and benchmarks. Its
// output is a clTestSink (or, on request, the registry's real output), its
// processor counts are scripted, the blocks the thread hands on are recorded
// (or handed to a test's own function) instead of the block processing, and
// the engine's inner members and operations are reachable. Selecting a
// clScriptedTransport works as SetTransport does for an embedded source.
#include <atomic>
#include <chrono>
#include <cstring>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "engine/aurivaleengine.h"
#include "tests/support/scripted_transport.h"
#include "tests/support/test_sink.h"

class clTestEngine : public clAurivaleEngine {
public:
    // One block the engine thread handed on.
    struct clBlock {
        clBlockFormat Format;
        uint64_t sizeValues;                 // sizeRead
        std::vector<unsigned char> vecBytes; // the values' bytes from ReadBuffer
        bool bSDMOutput;                     // the output ran in SDM mode
        uint32_t uBaseRate;
    };

    explicit clTestEngine(clXmlElement *pEngineSettings) : clAurivaleEngine(pEngineSettings) {}
    // The thread calls the overrides below: end it while they exist.
    ~clTestEngine() override
    {
        try {
            if (GetState() != STATE_STOPPED || bRun.load() != 0) Stop();
        } catch (...) {
        }
    }

    // Seams.
    bool bRealOutput = false;                      // CreateOutput asks the registry
    std::function<void(clTestSink &)> fnSetUpSink; // runs on the new sink
    clTestSink *pSink = nullptr;                   // the sink made, owned by the engine
    clProcessorCounts Counts{8, 8, 8};
    bool bRecordBlocks = true;
    // Runs instead of the block processing (engine thread, engine mutex held),
    // after the block was recorded; null: nothing more happens.
    std::function<void(clTestEngine &, const clBlockFormat &)> fnProcess;

    // Microseconds the new engine thread waits before its first step.
    std::atomic<int> iThreadStartDelayUs{0};

    // Every position handed to PositionUpdate, with its text.
    struct clPosition {
        clPositionInfo Info;
        std::string strText;
    };
    std::vector<clPosition> Positions()
    {
        std::lock_guard<std::mutex> Lock(mtxBlocks);
        return vecPositions;
    }
    void PositionUpdate(const clPositionInfo &Info, const char *cpText) override
    {
        clAurivaleEngine::PositionUpdate(Info, cpText);
        std::lock_guard<std::mutex> Lock(mtxBlocks);
        vecPositions.push_back({Info, cpText != nullptr ? cpText : ""});
    }
    std::atomic<int> iStopRequests{0};
    // Runs at the start of every stop request (engine thread or caller), before the
    // request changes the state: a test may hold the error state there.
    std::function<void(clTestEngine &)> fnBeforeStopRequest;
    void StopRequest() override
    {
        iStopRequests++;
        if (fnBeforeStopRequest) fnBeforeStopRequest(*this);
        clAurivaleEngine::StopRequest();
    }
    // The seed of the random pool at every rebuild.
    uint32_t uRandomSeed = 12345;
    uint32_t GetRandomSeed() override { return uRandomSeed; }
    // The blocks go through the engine's own block processing (after the recording).
    bool bRealProcessing = false;

    std::vector<clBlock> Blocks()
    {
        std::lock_guard<std::mutex> Lock(mtxBlocks);
        return vecBlocks;
    }
    size_t BlockCount()
    {
        std::lock_guard<std::mutex> Lock(mtxBlocks);
        return vecBlocks.size();
    }

    // A block handed on as the block processing would push it: as many frames
    // of PCM zeros (SDM: 0x96 bytes) as the block holds, through the engine's
    // push; a refused push fails as the processing's does.
    static void PushZeros(clTestEngine &Engine, const clBlockFormat &Format)
    {
        const uint32_t uChannels = Engine.AEngine->GetChannels();
        const uint64_t uFrames = Engine.sizeRead / (Format.uChannels != 0 ? Format.uChannels : 1);
        bool bPushed = false;
        if (Engine.AEngine->GetSDM()) {
            std::vector<unsigned char> vecBytes(static_cast<size_t>(uFrames) * uChannels, 0x96);
            bPushed = Engine.PushSDM(vecBytes.data(), uFrames);
        } else {
            std::vector<int32_t> vecSamples(static_cast<size_t>(uFrames) * uChannels, 0);
            bPushed = Engine.PushPCM(vecSamples.data(), uFrames);
        }
        if (!bPushed)
            throw clXAurivaleEngine("clAurivaleEngine::ProcessPCM(): push to FIFO failed");
    }

    // Selects the scripted source as SetTransport selects an embedded one
    // (stopping first, clearing the remembered format), without opening it.
    void SelectScripted(clScriptedTransport &Source, int32_t lType = TRANSPORT_FLAC)
    {
        if (GetState() != STATE_STOPPED && GetState() != STATE_STOPPING) Stop();
        uBaseRate = 0;
        sizeFrameBytes = 0;
        sizeChannelFrame = 0;
        sizeDrain = 0;
        lTransportType = lType;
        strTransportArg = "scripted";
        Transport = &Source;
    }

    // The engine's inner parts, for tests.
    using clAurivaleEngine::AEngine;
    using clAurivaleEngine::AutoRatePCM;
    using clAurivaleEngine::AutoRateSDM;
    using clAurivaleEngine::bAutoFamily;
    using clAurivaleEngine::bAutoSDM;
    using clAurivaleEngine::bDirectSDM;
    using clAurivaleEngine::bInitialized;
    using clAurivaleEngine::BlockDoubles;
    using clAurivaleEngine::bMatrix;
    using clAurivaleEngine::bPipelined;
    using clAurivaleEngine::bPreEmphasis;
    using clAurivaleEngine::bRandom;
    using clAurivaleEngine::bRun;
    using clAurivaleEngine::bSpeakerDelay;
    using clAurivaleEngine::bSpeakers;
    using clAurivaleEngine::bVolumeControl;
    using clAurivaleEngine::ChannelOp;
    using clAurivaleEngine::DeltaSigma;
    using clAurivaleEngine::DirectBuffer;
    using clAurivaleEngine::DSD;
    using clAurivaleEngine::dVolumeLimit;
    using clAurivaleEngine::Init;
    using clAurivaleEngine::IntegratorM;
    using clAurivaleEngine::IsEngineThread;
    using clAurivaleEngine::lConvolutionEngine;
    using clAurivaleEngine::lDisplayMode;
    using clAurivaleEngine::lDither;
    using clAurivaleEngine::lEvents;
    using clAurivaleEngine::lFilter;
    using clAurivaleEngine::lIntegrator;
    using clAurivaleEngine::lModulator;
    using clAurivaleEngine::lOversampling;
    using clAurivaleEngine::lRepeat;
    using clAurivaleEngine::lState;
    using clAurivaleEngine::lTransportType;
    using clAurivaleEngine::Matrix;
    using clAurivaleEngine::Mutex;
    using clAurivaleEngine::NextNL;
    using clAurivaleEngine::PlayNL;
    using clAurivaleEngine::PositionInfo;
    using clAurivaleEngine::PushPCM;
    using clAurivaleEngine::PushSDM;
    using clAurivaleEngine::ReadBuffer;
    using clAurivaleEngine::ReportPosition;
    using clAurivaleEngine::ResetBuffers;
    using clAurivaleEngine::sizeBlockUnits;
    using clAurivaleEngine::sizeChannelFrame;
    using clAurivaleEngine::sizeDelay;
    using clAurivaleEngine::sizeDrain;
    using clAurivaleEngine::sizeFrameBytes;
    using clAurivaleEngine::sizeFrameValues;
    using clAurivaleEngine::sizeRead;
    using clAurivaleEngine::Speakers;
    using clAurivaleEngine::StopNL;
    using clAurivaleEngine::strCDDrive;
    using clAurivaleEngine::strPosition;
    using clAurivaleEngine::strTransportArg;
    using clAurivaleEngine::SyncTrackFormat;
    using clAurivaleEngine::Transport;
    using clAurivaleEngine::uBaseRate;
    using clAurivaleEngine::uDefaultRate;
    using clAurivaleEngine::uDefaultSDMRate;
    using clAurivaleEngine::uOffload;
    using clAurivaleEngine::uRequestedRate;
    using clAurivaleEngine::uTrackSerial;
    using clAurivaleEngine::vecRandom;

protected:
    void ThreadInit() override
    {
        const int iDelay = iThreadStartDelayUs.load();
        if (iDelay > 0) std::this_thread::sleep_for(std::chrono::microseconds(iDelay));
    }
    clMiniEngine *CreateOutput(const clString &strType) override
    {
        if (bRealOutput) return clAurivaleEngine::CreateOutput(strType);
        pSink = new clTestSink();
        if (fnSetUpSink) fnSetUpSink(*pSink);
        return pSink;
    }
    clProcessorCounts GetProcessorCounts() override { return Counts; }
    void ProcessBlock(const clBlockFormat &Format) override
    {
        if (bRecordBlocks) {
            clBlock Block;
            Block.Format = Format;
            Block.sizeValues = sizeRead;
            const size_t sizeBytes =
                static_cast<size_t>(sizeRead) * static_cast<size_t>(Format.lSampleSize);
            const unsigned char *ucpRead = static_cast<const unsigned char *>(ReadBuffer.GetPtr());
            if (ucpRead != nullptr) Block.vecBytes.assign(ucpRead, ucpRead + sizeBytes);
            Block.bSDMOutput = AEngine != nullptr && AEngine->GetSDM();
            Block.uBaseRate = uBaseRate;
            std::lock_guard<std::mutex> Lock(mtxBlocks);
            vecBlocks.push_back(std::move(Block));
        }
        if (fnProcess) fnProcess(*this, Format);
        if (bRealProcessing) clAurivaleEngine::ProcessBlock(Format);
    }

private:
    std::mutex mtxBlocks;
    std::vector<clBlock> vecBlocks;
    std::vector<clPosition> vecPositions;
};
