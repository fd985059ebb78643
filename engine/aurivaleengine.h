#pragma once
// clAurivaleEngine: the playback engine. One object owns the six sources, the
// output engine and the conversion objects of 32 channels, runs the engine
// thread that reads blocks from the selected source, converts every channel
// into the output format on a pool of 32 workers and pushes the result into
// the output, and answers the 72 operations of its virtual interface. Also
// the engine's vocabularies (EngineState, TransportType, DisplayMode,
// RepeatMode, OffloadFlags), the position record clPositionInfo and the pool
// job record clChannelJob.
//
// Conventions: an operation whose name ends in "NL" expects its caller to
// hold the engine mutex; the same name without "NL" takes it. Failures are
// clXAurivaleEngine texts "clAurivaleEngine::" + operation + "(): " + text.
// The object is large (its arrays are inline): always make it with new.
#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "dsp/dspop/dspop.h"
#include "dsp/modulation/delayline.h"
#include "dsp/modulation/dither.h"
#include "dsp/modulation/fastprng.h"
#include "dsp/modulation/limiter.h"
#include "dsp/resampling/closedinterpolator.h"
#include "dsp/resampling/dsd.h"
#include "dsp/resampling/fftmultirate.h"
#include "dsp/resampling/filter.h"
#include "dsp/resampling/interpolator.h"
#include "dsp/resampling/polyphase.h"
#include "dsp/resampling/polyphasedesign.h"
#include "dsp/resampling/polyphasevariants.h"
#include "dsp/resampling/reccascade.h"
#include "dsp/resampling/resampler.h"
#include "engine/aurivaledeltasigma.h"
#include "foundation/alloc.h"
#include "foundation/exception.h"
#include "foundation/socket.h"
#include "foundation/text.h"
#include "foundation/thread.h"
#include "foundation/threadpool.h"
#include "foundation/xml.h"
#include "outputs/miniengine.h"
#include "sources/noise.h"
#include "sources/playlist.h"
#include "sources/readdsd.h"
#include "sources/readflac.h"
#include "sources/readwav.h"
#include "sources/ripvane.h"
#include "sources/transport.h"

// The engine state word (lState).
enum EngineState : int32_t {
    STATE_STOPPED = 0,  // no engine thread
    STATE_PAUSED = 1,   // the thread runs, reads nothing, sleeps 250 ms a pass
    STATE_PLAYING = 2,  // the thread reads, converts and pushes blocks
    STATE_STOPPING = 3, // a stop was requested; CheckStop or Stop completes it
    STATE_IDLE = 4,     // silence drains through the chain, then a stop is requested
    STATE_ERROR = 5     // the thread caught a failure; turns into 3 at once
};

// The kind of the selected source (lTransportType), with the argument
// SetTransport takes for it.
enum TransportType : int32_t {
    TRANSPORT_NONE = 0,
    TRANSPORT_CD = 1,         // argument: the drive path
    TRANSPORT_FLAC = 2,       // FLAC files
    TRANSPORT_DSD = 3,        // DSD files
    TRANSPORT_WAV = 4,        // WAV-family files
    TRANSPORT_PLAYLIST = 240, // and every value not listed here
    TRANSPORT_NOISE = 255     // test signal: "stereo", "5.1" or "7.1"
};

// The time the position record shows (lDisplayMode).
enum DisplayMode : int32_t {
    DISPLAY_ELAPSED = 0,        // position in the track
    DISPLAY_REMAINING = 1,      // time remaining in the track
    DISPLAY_TOTAL_REMAINING = 2 // time remaining in the whole source
};

enum RepeatMode : int32_t { REPEAT_OFF = 0, REPEAT_TRACK = 1, REPEAT_ALL = 2 };

// Which stages run on the GPU (uOffload, GetOffload).
enum OffloadFlags : uint32_t {
    OFFLOAD_RESAMPLER = 1, // the resampler or modulator of channel 0
    OFFLOAD_CONVOLUTION = 2
};

// The position record: twelve 32-bit fields, 48 bytes. In states 0, 3 and 4
// every field but the state is 0.
struct clPositionInfo {
    int32_t lState;          // EngineState at the time of the report
    int32_t lTrack;          // current track, from 1
    int32_t lLastTrack;      // last track of the source
    int32_t lSerial;         // uTrackSerial
    int32_t lQueued;         // low byte: the track is a queued playlist entry
    int32_t lDisplayMinutes; // the time DisplayMode chooses
    int32_t lDisplaySeconds;
    int32_t lElapsedMinutes; // the position in the track
    int32_t lElapsedSeconds;
    int32_t lLengthMinutes; // the track's length
    int32_t lLengthSeconds;
    int32_t lEvents; // limiter engagements and modulator resets since the last stop or idle
};
static_assert(sizeof(clPositionInfo) == 48, "the position record is twelve 32-bit fields");

// One job of the engine's pool: job i, its pointer and worker i belong to
// channel i.
struct clChannelJob {
    enum : int32_t { KIND_CONVERT = 0, KIND_DSD2PCM = 1, KIND_FILTER = 2 };
    int32_t lKind;    // KIND_CONVERT channel chain, KIND_DSD2PCM, KIND_FILTER channel filter
    int64_t llCount;  // input samples of the channel in this block
    int64_t llResult; // samples (PCM) or bytes (SDM) produced; 0 when none
    uint8_t bDSD;     // KIND_DSD2PCM only: the block is DSD
};

class clAurivaleEngine : public clThread, public clThreadPool {
public:
    static constexpr uint32_t kChannels = 32; // channels the engine holds objects for

    // One pipeline of the channel matrix.
    struct MatrixEntry {
        int32_t lSource;  // source channel fed into the pipeline
        int32_t lMixdown; // output channel the pipeline adds into
        double dGain;     // linear
        uint8_t bActive;  // set per block: the source channel exists
    };
    // One speaker record.
    struct SpeakerRecord {
        double dGain;   // linear gain of the channel
        int32_t lDelay; // delay of the channel in output samples
    };
    // The format of the block in progress, as the source gave it.
    struct clBlockFormat {
        uint32_t uRate;
        uint32_t uChannels;
        uint32_t uBits;
        bool bFloat;
        int32_t lSampleSize; // bytes per value; 0 until a block was read
        bool bDSD;
        uint32_t uFeatures;
        uint32_t uFrameSize; // bytes of one 1/75 s frame unit
    };

    // pEngineSettings is the "engine" settings element; not owned, it must
    // outlive the engine. Builds every member; no thread, no workers, no
    // output. Throws clWinException when the engine mutex cannot be made and
    // the members' own failures (an environment setting that is no integer).
    explicit clAurivaleEngine(clXmlElement *pEngineSettings);
    clAurivaleEngine(const clAurivaleEngine &) = delete;
    clAurivaleEngine &operator=(const clAurivaleEngine &) = delete;

    // The virtual interface, in slot order (slots 1 to 3 are clThread's hooks,
    // declared below as protected).

    // Slot 0: stops and joins the thread, deletes the output and the owned
    // objects; never throws.
    ~clAurivaleEngine() override;

    // Slot 4: reads the "engine" element and creates the output. strType (the
    // back-end type) is in and out: when it comes in empty it is set from the
    // settings ("type", else "null"). Once per engine; throws
    // "clAurivaleEngine::Initialize(): " + the inner text.
    virtual void Initialize(clString &strType);
    // Slot 5: runs the convolution set-up again; only while no thread runs.
    virtual void ReInitConvolution();
    // Slot 6: requested output rate in Hz (SDM: the one-bit rate); 0 = automatic.
    virtual void SetSampleRate(uint32_t uRate);
    // Slot 7: the output's current rate. Throws without an output.
    virtual uint32_t GetSampleRate();
    // Slots 8 to 12: stored choices, taking effect at the next set-up.
    virtual void SetFilter(int32_t lIndex);
    virtual void SetOversampling(int32_t lIndex);
    virtual void SetDither(int32_t lIndex);
    virtual void SetModulator(int32_t lIndex);
    // 0 overlap-save, 1 overlap-add; anything else throws.
    virtual void SetConvolution(int32_t lValue);
    // Slot 13: automatic PCM/SDM switching; false when the output cannot take SDM.
    virtual bool SetAutoSDM(bool bOn);
    // Slot 14.
    virtual bool GetAutoSDM();
    // Slot 15: switches the output between PCM and SDM; returns the mode in force.
    virtual bool SetSDM(bool bSDM);
    // Slot 16: the output runs in SDM mode.
    virtual bool GetSDM();
    // Slot 17: DSD source, SDM output and no matrix.
    virtual bool FullSDM();
    // Slot 18: selects and opens a source; false leaves none selected.
    virtual bool SetTransport(int32_t lType, const clString &strArg);
    // Slots 19, 20: the selected source's type and argument.
    virtual int32_t GetTransportType();
    virtual clString GetTransportArg();
    // Slot 21: display mode modulo 3; slot 22 unchanged; slot 23 0 to 2.
    virtual void SetDisplay(int32_t lMode);
    virtual void SetDisplayMode(int32_t lMode);
    virtual int32_t GetDisplay();
    // Slots 24 to 27.
    virtual void SetRepeat(int32_t lMode);
    virtual int32_t GetRepeat();
    virtual void SetRandom(bool bOn);
    virtual bool GetRandom();
    // Slot 28: the source rate the set-up rests on.
    virtual uint32_t GetBaseRate();
    // Slot 29: opens the selected source and reads its rate (0 on failure).
    virtual bool OpenAndGetTransportRate(uint32_t &uRate);
    // Slot 30: the selected source's rate as the engine counts it (a DSD rate
    // divided by 16 while the DSD converters are set up for PCM output).
    virtual uint32_t GetTransportRate();
    // Slot 31: whether an SDM output rate can be reached.
    virtual bool IsRatePossibleSDM(uint32_t uRate, int32_t lOversamplingIdx, int32_t lModulatorIdx);
    // Slot 32: whether a PCM output rate can be reached with the filter.
    virtual bool IsRatePossiblePCM(uint32_t uRate, int32_t lFilterIdx);
    // Slot 33: the "convolution" child has a non-zero "enabled".
    virtual bool IsConvolutionEnabled();
    // Slot 34: starts playing (track -1 = the first), optionally paused.
    virtual void Play(int32_t lTrack, bool bPaused);
    // Slots 35 to 37.
    virtual void PlayLast();
    virtual void PlayTestSignal(int32_t lTrack);
    virtual void Pause();
    // Slot 38: StopNL under the engine mutex.
    virtual void Stop();
    // Slot 39: completes a requested stop; true when one was completed.
    virtual bool CheckStop();
    // Slots 40 to 47.
    virtual void Idle();
    virtual bool Next();
    virtual bool Prev();
    virtual void GoTo(uint32_t uTrack);
    virtual void Forw();
    virtual void Back();
    virtual void Seek(int32_t lSeconds);
    virtual void Eject();
    // Slot 48: bConvolutionActive.
    virtual bool GetConv();
    // Slot 49: attaches or detaches the convolution filters.
    virtual bool Conv(bool bEnable);
    // Slots 50, 51: copies of the last reported position record and text.
    virtual void GetPositionInfo(clPositionInfo &Info);
    virtual clString GetPositionText();
    // Slot 52: the selected source would play in SDM mode.
    virtual bool IsModeSDM();
    // Slot 53: switches the output mode to the source's kind.
    virtual void AutoSwitchSDM();
    // Not a slot: true when a start now would make no filter design that is not already
    // in the design cache: the current entry plays in PCM mode at the rate the start would
    // choose, and either needs no rate conversion or converts with a windowed-sinc
    // polyphase filter whose design is cached. False while the engine thread runs, and for
    // every other start (SDM, DSD sources, other filters), whose set-up may take long.
    // Reads at most one cache entry; takes the engine mutex; never throws.
    bool IsDesignCached();
    // Slot 54: OffloadFlags.
    virtual uint32_t GetOffload();
    // Slot 55: current volume in dB; *pbInvert (may be null) gets the phase inversion.
    virtual double GetVolume(bool *pbInvert);
    // Slot 56: sets the volume (dB) and phase inversion; bLock takes the engine mutex.
    virtual void SetVolume(double dVolumeDB, bool bInvertPhase, bool bLock);
    // Slot 57: per-channel gains in dB for the first sizeCount channels (at most 32).
    virtual void SetChannelGains(const double *dpGainsDB, size_t sizeCount);
    // Slot 58: the selected source is the playlist.
    virtual bool IsPlaylist();
    // Slots 59 to 68: the playlist's editing, under the engine mutex.
    virtual bool PlaylistLoad(const clString &strPath);
    virtual bool PlaylistAddDirectory(const clString &strPath);
    virtual bool PlaylistAddFile(const clString &strPath);
    virtual bool PlaylistAddURI(const clString &strURI, bool bQueued);
    virtual bool PlaylistRemove(int32_t lEntry);
    virtual bool PlaylistMoveUp(int32_t lEntry);
    virtual bool PlaylistMoveDown(int32_t lEntry);
    virtual void PlaylistClear();
    virtual bool PlaylistIsEmpty();
    virtual bool PlaylistSave(const clString &strPath);
    // Slots 69 to 71: engine-thread callbacks (the engine mutex is held).
    virtual void StopRequest();
    virtual void IdleRequest();
    // Stores the record and the text (null gives an empty text).
    virtual void PositionUpdate(const clPositionInfo &Info, const char *cpText);

    // Non-virtual operations for the window.

    // One place in the order in which playlist additions put their entries
    // into the list. Taken in the order the caller wants (PlaylistTakeTurn),
    // handed to one addition, which may then run on any thread alongside
    // others: it gathers at once and appends once the additions before it
    // have. Dropped unused, it gives its place up after the earlier ones.
    class clPlaylistTurn {
    public:
        explicit clPlaylistTurn(clAurivaleEngine &Engine);
        clPlaylistTurn(const clPlaylistTurn &) = delete;
        clPlaylistTurn &operator=(const clPlaylistTurn &) = delete;
        ~clPlaylistTurn();
        // Returns once every earlier place has been given up.
        void WaitTurn();

    private:
        clAurivaleEngine &Engine;
        uint64_t uTicket;
    };
    std::unique_ptr<clPlaylistTurn> PlaylistTakeTurn();
    // Ends every addition that waits on a server now, and every later one
    // at its first wait (before the engine goes away).
    void PlaylistAbortAdditions() { AddCancel.Raise(); }
    // PlaylistLoad, PlaylistAddDirectory, PlaylistAddFile and PlaylistAddURI
    // in a place taken before (null: the next place, as they take it).
    bool PlaylistLoadInTurn(const clString &strPath, std::unique_ptr<clPlaylistTurn> pTurn);
    bool PlaylistAddDirectoryInTurn(const clString &strPath, std::unique_ptr<clPlaylistTurn> pTurn);
    bool PlaylistAddFileInTurn(const clString &strPath, std::unique_ptr<clPlaylistTurn> pTurn);
    bool PlaylistAddURIInTurn(const clString &strURI, bool bQueued,
                              std::unique_ptr<clPlaylistTurn> pTurn);

    // The selected source, or null.
    clAudioTransport *GetTransport();
    // The engine's own playlist, always present.
    clPlaylist *GetPlaylist();
    // The output engine (null before Initialize made one); its supported-rate
    // list and mode checks are read by the window on the GUI thread.
    clMiniEngine *GetOutputEngine() { return AEngine; }
    // A source is selected and an output exists.
    bool IsReady();
    EngineState GetState();
    // Atomic exchange of lState.
    void SetState(EngineState eState);

protected:
    // clThread's hooks (slots 1 to 3): the first two are empty; Execute is
    // the engine thread's body and returns 0.
    void ThreadInit() override;
    void ThreadClean() override;
    uint32_t Execute(void *vpArg) override;

    // The pool's hooks: the per-worker start (flush-to-zero, MMCSS for the
    // first max(channels, 8) workers) and the job body.
    void ThreadPoolInitThread(int32_t lThreadIdx) override;
    void ThreadPoolExecute(int32_t lThreadIdx, void *vpArg) override;

    // Seams that tests override.

    // Builds the output of the type on the engine element (the registry).
    virtual clMiniEngine *CreateOutput(const clString &strType);
    // The processor counts: physical cores (dsp_core_count), OpenMP's
    // maximum thread count and its processor count.
    struct clProcessorCounts {
        int32_t lCores;
        int32_t lMaxThreads;
        int32_t lProcessors;
    };
    virtual clProcessorCounts GetProcessorCounts();
    // Hands one block (in ReadBuffer, sizeRead values) to ProcessSDM when the
    // output runs in SDM mode, else to ProcessPCM. Engine thread, engine
    // mutex held.
    virtual void ProcessBlock(const clBlockFormat &Format);

    // The engine thread's pieces (engine mutex held).
    // Builds the position record and text and calls PositionUpdate when
    // something changed.
    void ReportPosition(EngineState eState);
    // The stop itself: ends and joins the engine thread. Throws
    // "clAurivaleEngine::Stop(): " + the inner text.
    void StopNL();
    // Wakes the paused pass after lState or bRun changed.
    void WakePausedPass();
    // The bodies of Play and Next.
    void PlayNL(int32_t lTrack, bool bPaused);
    bool NextNL();
    // Clears the processing state of the converters, the output FIFO and the
    // channel chains.
    void ResetBuffers();
    // Draws a track from the random pool (index rand() modulo its size),
    // and selects it; with repeat off the number leaves the
    // pool. The pool must not be empty. SetTrack's result.
    bool DrawRandom();
    // The seed of the random pool's generator at a rebuild: the calendar time
    // in whole seconds. Tests override it.
    virtual uint32_t GetRandomSeed();
    // The pool kept in step with the playlist's entries while the playlist is
    // the selected source: entry n removed (n leaves, the numbers above it
    // move down), entries n and m swapped, only entry n left (it becomes 1;
    // 0 leaves nothing), entries uFrom to uTo appended.
    void PoolRemoved(uint32_t n);
    void PoolSwapped(uint32_t n, uint32_t m);
    void PoolKept(uint32_t n);
    void PoolAppended(uint32_t uFrom, uint32_t uTo);
    // Drops a played queued playlist entry (StopNL) and keeps the pool in step.
    void RemovePlayedNL();
    // The playlist's entries are about to change: the argument of a selected
    // playlist is emptied.
    void EntriesChanging();
    // An addition to the playlist (bReplace: a load that replaces its
    // entries). fnGather fills a list of its own, which opens and reads every
    // location (files, streams, remote lists) without the engine mutex; the
    // entries it gathered are then appended under the engine mutex, in the
    // order the additions were called. Returns fnGather's result; failures of
    // the clException family come back as cpPrefix + their text.
    bool GatherIntoPlaylist(const char *cpPrefix, const std::function<bool(clPlaylist &)> &fnGather,
                            bool bReplace, std::unique_ptr<clPlaylistTurn> pTurn);
    // The engine thread's push: releases the engine mutex that the thread
    // holds for the push only and takes it again afterwards; the block
    // processing pushes through these. The output's result (false: the
    // push failed, or the output was stopped). When the thread is asked to
    // end while it waits for the mutex again, it returns without it.
    bool PushPCM(const int32_t *piSamples, uint64_t uFrames);
    bool PushSDM(const unsigned char *ucpBytes, uint64_t uCount);
    // True on the engine thread itself.
    bool IsEngineThread();
    // The engine thread's try loop for the engine mutex: yields for the first
    // 100 failed tries, then sleeps 1 ms a try; false (without the mutex) once
    // bRun is clear.
    bool LockPass();
    void UnlockPass();
    // The passes of the loop; the mutex is held on entry and released by them.
    void PlayingPass(int32_t lPassState, clBlockFormat &Format, bool &bLastSync);
    // False when the loop is to end.
    bool DrainPass(int32_t lPassState, const clBlockFormat &Format, bool bLastSync);
    // The source's format differs from the one the chain was set up for.
    bool TrackFormatChanged();
    // One block of the block format's silence through the chain.
    void SilenceBlock(const clBlockFormat &Format);
    // The end of a track: NextNL, passing over (with a log line) entries that do not
    // open, each at most once; false when none follows.
    bool NextPlayableNL();
    // The current track's format cannot be set up: logged, and the next entry is
    // selected for the next pass; false when none is left to try.
    bool SkipUnplayableNL();
    // Blocks of silence still to go through the chain before a change of format,
    // so that the frames it holds of the track before reach the output.
    uint32_t uTailBlocks = 0;
    bool bTailFlushing = false;
    // Tracks passed over since the last one that played.
    uint32_t uSkippedTracks = 0;
    // Stops the output, serialised with the other stop of the output (the
    // engine thread's end and StopNL may both stop it).
    void StopOutput();
    // The selected source is the CD source.
    bool IsCDSelected();

    // Output format and rate choice (engine thread, engine mutex held).
    bool SyncTrackFormat();
    bool AutoRatePCM(int32_t lFilterIdx);
    bool AutoRateSDM(int32_t lOversamplingIdx, int32_t lModulatorIdx);
    // Block sizing and chain set-up. Throws its four checks unwrapped.
    void Init();
    // Prepares the 32 DSD converters for the output mode.
    void IntegratorM(bool bSDMMode);
    // SetSDM's switch itself: the remembered format cleared, the output's
    // mode, the converters for it; returns the mode in force.
    bool SwitchMode(bool bSDMMode);
    // The rate choice of a set-up that does not pass the source through.
    bool ChooseOutputRate(bool bSDMMode);

    // Chain set-up.
    void InitPCM();
    void InitSDM();
    void InitFilter();
    void InitDither();
    void InitModulators();
    // The set-ups' own steps. A FilterType above 25 builds nothing.
    static constexpr int32_t kFilterNone = 26;
    // The output's channel count, at most kChannels.
    uint32_t OutputChannels();
    // The rates, direction and factor of the chain and sizeFrames, the values of one channel
    // in one block as read.
    void InitRates();
    // The samples of one channel that reach the filter in one block (a DSD source on PCM
    // output arrives decimated).
    uint64_t ChainInputCapacity();
    // The objects of one FilterType for every output channel.
    void BuildFilter(int32_t lKind);
    // Limiters, volume ramps (from silence) and delay lines of every output channel.
    void ResetChannelChains();
    // The per-channel input, output and integer buffers of the output channels and the
    // interleave buffer.
    void SizeBuffers(bool bSDMMode);
    // The inputs of the channels above the output's that kind-2 jobs reach (the matrix, a
    // loaded response) and the matrix's mix buffers; after the convolution and matrix set-ups.
    void SizeJobInputs();
    // Seams that tests override: the polyphase design a filter kind shares (computed once
    // per set-up, for channel 0), and the time in seconds that seeds the dithers.
    virtual const clPolyphaseDesign &DesignPolyphase(int32_t lKind);
    virtual uint32_t GetDitherTime();
    // The FilterType the last PCM set-up built: block processing follows it, never a
    // selection stored since.
    int32_t lFilterBuilt = kFilterNone;

    // Block processing (engine thread).
    void ProcessPCM(uint32_t uRate, uint32_t uSrcChannels, uint32_t uSrcBits, bool bSrcFloat,
                    int32_t lSampleSize, bool bSrcDSD, uint32_t uFeatures);
    // ProcessPCM up to the push: the block interleaved in InterleaveBuffer; returns the
    // frames to push, 0 when the block is dropped.
    uint64_t PrepareBlockPCM(uint32_t uSrcChannels, uint32_t uSrcBits, bool bSrcFloat,
                             int32_t lSampleSize, bool bSrcDSD, uint32_t uFeatures);
    // Steps shared by both modes: the block as doubles, distributed to the channels or the
    // matrix entries, through the DSD-to-PCM and channel-filter jobs and the matrix mix.
    // Returns the frames each channel's input holds, 0 when the block is dropped. On SDM
    // output (bSDMMode) the MQA rule applies whatever the filter, the matrix mix fills the
    // output buffers with DSD silence, and cpWhere names the caller in its warnings.
    uint64_t PrepareDoublesBlock(uint32_t uSrcChannels, uint32_t uSrcBits, bool bSrcFloat,
                                 int32_t lSampleSize, bool bSrcDSD, uint32_t uFeatures,
                                 bool bSDMMode, const char *cpWhere);
    // ProcessSDM up to the push: the block's bytes interleaved in InterleaveBuffer (or, passed
    // through, in DirectBuffer, with *pbDirect set); returns the bytes per channel to push,
    // 0 when the block is dropped.
    uint64_t PrepareBlockSDM(uint32_t uSrcChannels, uint32_t uSrcBits, bool bSrcFloat,
                             int32_t lSampleSize, bool bSrcDSD, uint32_t uFeatures, bool *pbDirect);
    // One kind-0 job on SDM output, either conversion: the bytes written, 0 on failure.
    void InnerLoopToSDM(int32_t lChannel, int64_t llCount, int64_t &llResult, bool bFromSDM);
    // Puts the priming zeros through the rate stages that need them (the cascades and the
    // closed-form interpolators), so that once a stage has delivered output every later
    // block of the same size delivers its share. After the stages' set-up or Reset.
    void PrimeRateStages();
    // uTrackSerial of the track whose unsupported sample size was logged; -1 before any.
    int64_t llSizeWarnedSerial = -1;
    void InnerLoopPCM(int32_t lChannel, int64_t llCount, int64_t &llResult);
    int32_t FilterChannel(double *dpDst, double *dpSrc, int32_t lCount, int32_t lChannel,
                          bool bDeemphasis);
    void ProcessSDM(uint32_t uRate, uint32_t uSrcChannels, uint32_t uSrcBits, bool bSrcFloat,
                    int32_t lSampleSize, bool bSrcDSD, uint32_t uFeatures);
    void InnerLoopSDM2SDM(int32_t lChannel, int64_t llCount, int64_t &llResult);
    void InnerLoopMBM2SDM(int32_t lChannel, int64_t llCount, int64_t &llResult);

    // Convolution and impulse responses.
    void InitConvolution();
    uint64_t GetImpulseLength(const clString &strPath, int32_t *plRate);
    bool LoadImpulse(uint32_t uChannel, const clString &strPath, uint64_t uLength);
    double GetImpulseGain(const double *dpImpulse, int32_t lCount);
    int32_t ExpandHF(clDSPAlloc &Impulse, int32_t lCount, double dRatio);

    // Channel matrix and speakers.
    void InitMatrix();
    void InitSpeakers(bool bSDMMode);

    // Members, in declaration order.
    clMiniEngine *AEngine;       // the output, owned; made by Initialize
    int32_t lDisplayMode;        // DisplayMode
    int32_t lConvolutionEngine;  // 1 overlap-save, 2 overlap-add
    uint32_t uBaseRate;          // source rate the set-up rests on
    uint32_t uRequestedRate;     // 0 = automatic
    uint32_t uDefaultRate;       // default and ceiling PCM rate
    uint32_t uDefaultSDMRate;    // default and ceiling SDM rate
    uint32_t uOffload;           // OffloadFlags
    uint64_t sizeDelay;          // chain delay in source frames
    uint64_t sizeFrameBytes;     // bytes of one source frame unit at the last Init
    double dGainComp;            // gain compensation of convolution and matrix
    int32_t lFilter;             // FilterType
    int32_t lOversampling;       // OversamplingType
    int32_t lDither;             // DitherType
    int32_t lModulator;          // ModulatorType
    int32_t lIntegrator;         // IntegratorType
    clPositionInfo PositionInfo; // the record last handed to PositionUpdate
    clString strPosition;        // the text last handed to PositionUpdate
    clXmlElement *pSettings;     // the "engine" element, not owned
    clString strCDDrive;         // "cd_drive"
    int32_t lTransportType;      // TransportType of the selected source
    clString strTransportArg;    // what the selected source is opened with
    clRipvane CDTransport;       // the six sources
    clReadFLAC FLACTransport;
    clReadDSD DSDTransport;
    clReadWAV WAVTransport;
    clPlaylist PlaylistTransport;
    clNoiseTransport NoiseTransport;
    clAudioTransport *Transport; // the selected source, or null
    clDSPOp *DSPOp;              // owned

    // Per-channel objects, index = output channel.
    clDSD DSD[kChannels];
    clDSPOp *ChannelOp[kChannels]; // owned; carries the de-emphasis FIR
    clAurivaleDeltaSigma DeltaSigma[kChannels];
    clInterpolator Interpolator[kChannels];
    clPolyphase *Polyphase[kChannels];  // owned, made by the filter set-up
    clPolyphase IRPolyphase[kChannels]; // resampling of impulse responses
    clPolyphaseDesign PolyphaseDesign;  // the designs the filter set-up shares
    clPolyphaseExt PolyphaseExt;
    clPolyphaseHalfband PolyphaseHalfband;
    clPolyphaseLanczos PolyphaseLanczos;
    clPolyphaseMQA PolyphaseMQA;
    clPolyphaseXtr PolyphaseXtr;
    clPolyphaseHalfband IRDesign; // only for impulse responses
    clRecDecimator RecDecimator[kChannels];
    clRecInterpolator RecInterpolator[kChannels];
    clClosedInterpolator *ClosedInterpolator[kChannels]; // owned, made by the filter set-up
    clFFTDecimator FFTDecimator[kChannels];
    clFFTInterpolator FFTInterpolator[kChannels];
    clReSampler ReSampler[kChannels];
    clFilter *ConvFilter[kChannels]; // owned: convolution and matrix impulse responses
    clDither Dither[kChannels];
    clLimiter<double> Limiter[kChannels];
    clLimiterRamp<double> LimiterRamp[kChannels];
    clDelayLine<double> DelayLine[kChannels];           // PCM speaker delays
    clDelayLine<unsigned char> DelayLineSDM[kChannels]; // SDM speaker delays (bytes)

    // Flags and counters.
    uint8_t bInitialized;   // Initialize succeeded
    uint8_t bMatrix;        // the channel matrix is on
    uint8_t bVolumeControl; // 1 unless "volume_limit" and "volume_min" are both 0
    uint8_t bInvertPhase;   // the phase-invert flag of the last SetVolume
    uint8_t bSpeakerDelay;  // speaker processing in force now
    uint8_t bSpeakers;      // speaker processing configured
    uint8_t bConvolutionReady;
    uint8_t bExpandHF;
    uint8_t bAutoFamily; // automatic rate only within the source's family
    uint8_t bAutoSDM;
    uint8_t bDirectSDM; // DSD sources pass to an SDM output at their own rate
    uint8_t bPipelined; // the converters' pipelined calls
    uint8_t bImpulseLoaded[kChannels];
    uint8_t bRandom;
    uint32_t uInRate;                   // rate entering the chain
    uint32_t uOutRate;                  // rate leaving the chain
    int32_t iDirection;                 // 1 up, -1 down, 0 equal
    int32_t iFactor;                    // integer rate factor, 0 when none
    double dRatio;                      // uOutRate / uInRate
    double dVolumeLimit;                // dB
    double dVolume;                     // dB, after capping
    std::atomic<uint8_t> bRun;          // the engine thread is to run
    std::atomic<int32_t> lState;        // EngineState
    std::atomic<int32_t> lEvents;       // limiter and modulator events
    std::atomic<uint32_t> uTrackSerial; // raised at every track selection
    uint8_t bSDM2SDM;                   // the block in progress is re-modulated DSD
    uint8_t bConvolutionActive;         // switched on by Conv
    int32_t lRepeat;                    // RepeatMode
    uint8_t bPreEmphasis;               // the current track has pre-emphasis
    uint64_t sizeBlockUnits;            // frame units of 1/75 s per block read
    uint64_t sizeFrameValues;           // values of one frame unit, all channels (x8 for DSD)
    uint64_t sizeChannelFrame;          // values of one frame unit per channel
    uint64_t sizeRead;                  // values of the last read, all channels (DSD: bytes)
    uint64_t sizeFrames;                // per-channel input capacity / frames of the block
    uint64_t sizeOutput;                // per-channel output capacity / output of the block
    uint64_t sizeDrain;                 // silence still to drain, values per channel
    void *JobArgs[kChannels];           // ThreadPoolSubmit's arguments: &Jobs[i]
    clChannelJob Jobs[kChannels];
    MatrixEntry Matrix[kChannels];
    SpeakerRecord Speakers[kChannels];

    // The paused pass waits on cvPausedPass, at most a pass, until lState
    // leaves STATE_PAUSED or bRun is cleared (WakePausedPass).
    std::mutex mtxPausedPass;
    std::condition_variable cvPausedPass;

    // Buffers (64-byte aligned, locked).
    clDSPAlloc ReadBuffer;              // one block of raw source bytes
    clDSPAlloc BlockDoubles;            // the block as doubles
    clDSPAlloc InputBuffer[kChannels];  // doubles (raw DSD bytes on the re-modulation path)
    clDSPAlloc MixBuffer[kChannels];    // doubles, for the channel matrix
    clDSPAlloc OutputBuffer[kChannels]; // doubles (PCM) or bytes (SDM)
    clDSPAlloc IntBuffer[kChannels];    // 32-bit integers (PCM)
    clDSPAlloc InterleaveBuffer;        // the block as the output takes it
    clDSPAlloc WorkBuffer;              // zeros that prime the impulse filters
    clDSPAlloc DirectBuffer;            // DSD passed through

    clMutex Mutex;                   // the engine mutex
    std::vector<uint32_t> vecRandom; // random-order pool of track numbers

    // What the output plays, mapped back to where it was read (engine mutex): one mark
    // per block pushed, so that the position reported is the one heard, not the read
    // position ahead of it by what is queued.
    struct clHeardMark {
        uint64_t uStart; // the block's first output item, counted as GetPushedItems counts
        uint64_t uEnd;   // the item after its last
        uint32_t uTrack;
        int32_t lSerial;
        int32_t lQueued;
        double dStart; // seconds into the track at the block's first frame
        double dEnd;   // and after its last
    };
    std::deque<clHeardMark> dqHeard;
    clHeardMark PendingMark = {}; // the block read last, until its push
    bool bMarkPending = false;
    uint64_t uHeardFloor = 0; // items before it were discarded and are never heard
    // The listener's move: the output drops what is queued (after its fade), and the
    // map of it goes too.
    void DiscardQueued();
    void ClearHeard();
    // After a push (engine mutex held again): the pending mark for the items pushed since
    // uBefore, unless the block was dropped.
    void PlaceMark(uint64_t uBefore);
    // After a block's read: its mark, to be placed by its push. dStart: the position
    // before the read.
    void NoteBlockRead(double dStart);
    // The current track's position in seconds; 0 when the source cannot tell.
    double ReadPosition();
    // The mark of what is heard now and the position in it; false without marks.
    bool HeardMark(clHeardMark &Mark, double &dPosition);

    // The engine thread's own state.
    clSafeMutex *pThreadLock; // the engine thread's hold on Mutex while it runs; else null
    bool bThreadLockHeld;     // the engine thread holds Mutex through pThreadLock now
    clMutex mutexOutputStop;  // serialises the two stops of the output (StopNL, thread end)
    clFastPRNG RandomGen;     // draws of the random pool; seeded at every rebuild
    // The order of the playlist additions: each takes the next ticket when it
    // is called and appends when uAddServing has reached it.
    std::mutex mtxAddOrder;
    std::condition_variable cvAddOrder;
    uint64_t uAddTicket = 0;
    uint64_t uAddServing = 0;
    clSocketCancel AddCancel; // watched by the additions' streams

    // The speaker dialog's test tone (engine mutex): on from PlayTestSignal to the next
    // stop. The gains SetChannelGains gives meanwhile (bTestGain marks the channels) stay in
    // force through the set-ups, and speaker processing stays on; the stop returns to
    // dSettingsGain, the levels the last speaker set-up read.
    uint8_t bTestSignal = 0;
    uint8_t bTestGain[kChannels] = {};
    double dTestGain[kChannels] = {};
    double dSettingsGain[kChannels] = {};
};
