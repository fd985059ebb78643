#pragma once
// clASIOMiniEngine: the output that plays through an ASIO driver, in PCM,
// DSD over PCM words (DoP) or native DSD, each device output in its own
// sample format; and the four driver callbacks that fill the driver's
// half-buffers from the output's FIFO.
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "foundation/alloc.h"
#include "foundation/exception.h"
#include "foundation/text.h"
#include "foundation/xml.h"
#include "outputs/miniengine.h"
#include "platform/asio/asio.h"

class clASIOMiniEngine : public clMiniEngine {
public:
    // Candidate rates, in the order they are tested (Hz; DSD: the 1-bit rate).
    static const uint32_t auPCMRates[18];
    static const uint32_t auDSDRates[17];

    // pNewSettings: the "asio" element under "engine", not owned, or null
    // (the settings dialog's objects, which only list drivers). Nothing is
    // loaded. Throws what the base throws.
    clASIOMiniEngine();
    explicit clASIOMiniEngine(clXmlElement *pNewSettings);
    // Stops, releases the driver and frees everything; never throws.
    ~clASIOMiniEngine() override;

    // Lists the installed drivers into vecDevices, mapDevices ("" ->
    // "Default", name -> name) and pDriverNames. Throws clXASIOMiniEngine
    // "clASIOMiniEngine::DeviceLookup(): lDrvs < 0" when there is none.
    void DeviceLookup() override;
    // Loads the driver named (empty: the "device" setting, else the first
    // one), initialises it with hMainWindow as sysRef and learns its formats,
    // rates and channels. A driver that cannot be loaded is logged and leaves
    // the object without rates; a failed ASIOInit throws with a settings
    // element and returns quietly without one. Settings that are no integer
    // throw the clString text.
    void Initialize(const clString &strNewDevice, uint32_t uNewChannels,
                    uint32_t uNewPeriodTime) override;
    // Stops and releases the driver (ASIOExit); frees the name list.
    void Uninitialize() override;
    // Fills vecFormats with the PCM and DSD formats the driver accepts and
    // leaves the driver in PCM.
    void DiscoverFormats() override;
    bool HasPCM() override;
    // True in DoP (always possible), else when the driver plays DSD.
    bool HasSDM() override;
    // Switches between PCM and SDM (DoP: no driver call; native DSD: the
    // driver's format) and lists the rates again; returns the mode in force.
    // A running output is stopped first.
    bool SetSDM(bool bWanted) override;
    // Sets the output rate and the driver's (rate / 16 in DoP). A running
    // output is stopped first. Throws clXASIOMiniEngine
    // "clASIOMiniEngine::SetSampleRate(): ASIOSetSampleRate()".
    void SetSampleRate(uint32_t uRate) override;
    // Starts the driver: buffer size, buffer list, callbacks, engine
    // buffers. Throws clXASIOMiniEngine (never retried by the engine).
    void Start() override;
    // Lets the FIFO drain into the driver, stops it and frees what Start
    // made. Safe in any state, any number of times; never throws.
    void Stop() override;
    // The pushes of the base class, except that a reset request the driver
    // raised fails the push without being taken: it stays pending for the
    // window's CheckResetRequest, which rebuilds the engine (Start clears it).
    bool PushPCM(const int32_t *pSamples, uint64_t uFrames) override;
    bool PushSDM(const unsigned char *pBytes, uint64_t uCount) override;
    // Logs where + ": " + what at the error mark.
    virtual void LogError(const char *cpWhere, const char *cpWhat);

    // The smallest power of two (1 ... 2^30) not below n; throws
    // std::range_error "_ToPowerOfTwo(): overflow" above 2^30.
    static int32_t _ToPowerOfTwo(int32_t n);

    // Number of entries of vecRates; lists the rates of the current mode
    // (0 without a driver, vecRates then unchanged) and the channels.
    int32_t DiscoverRates();
    // Learns the outputs' names and output 0's sample type; returns the count.
    int32_t DiscoverChannels();
    // uBits and the format line for output 0's sample type in the current mode.
    void SetSampleType(ASIOSampleType iType);
    void StartAudioClient();
    // One channel of iBufferSize 32-bit samples (PCM or DoP words) into the
    // driver's buffer in the output's sample type; throws clXASIOMiniEngine
    // for a type that is no PCM type.
    void ConvertSamples(void *vpDst, const int32_t *pSrc, ASIOSampleType iType);
    // One channel of uBytes DSD bytes (earliest sample in bit 7) into the
    // driver's buffer in the output's DSD type (NER8: 8 bytes per byte).
    void ConvertBits(void *vpDst, const unsigned char *pSrc, uint32_t uBytes, ASIOSampleType iType);
    // Fills half-buffer iIndex of every entry for the current mode; returns
    // the pull status. Runs on the driver's thread.
    int FillBuffers(int32_t iIndex);

    std::atomic<bool> bDriverLoaded;
    std::atomic<bool> bBuffersCreated;
    std::atomic<bool> bRunning;
    std::atomic<bool> bOutputReady;
    bool bUseMap;
    bool bHasPCM;
    bool bHasDSD;
    int32_t iDSDUnit;    // 1: the driver counts DSD buffers in bytes; 8: in bits
    int32_t iPeriodTime; // ms; 0 or less: the driver's preferred buffer size
    int32_t iInputChannels;
    int32_t iOutputChannels;
    int32_t iBuffers;    // entries of pBufferInfos
    int32_t iBufferSize; // frames per driver half-buffer
    int32_t iInputLatency;
    int32_t iOutputLatency;
    int32_t iDriverCount;
    int64_t iFramesPlayed; // frames handed to the driver since the start
    char **pDriverNames;   // iDriverCount (at least) buffers of 128 bytes
    int32_t iDriverNames;  // buffers in pDriverNames
    int32_t iChannelMap[8];
    unsigned char ucBitReverse[256];
    ASIODriverInfo asioDriverInfo;
    std::unique_ptr<ASIOBufferInfo[]> pBufferInfos;
    std::unique_ptr<ASIOChannelInfo[]> pChannelInfos;
    ASIOCallbacks asioCallbacks;
    ASIOTime asioTimeHost;
    std::atomic<int32_t> iPullStatus;
    int32_t iChannelOffset;
    clAlignedAlloc allocPull;
    clAlignedAlloc allocChannel;
    // Per-channel bytes of a native DSD half-buffer (D), and the bytes a
    // NER8 output's half-buffer holds beyond 8 x D (filled with silence).
    uint32_t uDSDBytes;
    uint32_t uNER8Tail;
    // Where source channel i goes: the buffer entry, and the device output
    // whose sample type it takes; entry -1: not played. Set at start.
    std::vector<int32_t> vecRouteEntry;
    std::vector<int32_t> vecRouteOutput;

    // Driver thread, after each switch: counts the switches that gave only
    // silence while a pause holds, and after both half-buffers have (the
    // fade has played) asks the pause thread to stop the driver.
    void NoteHeldSwitch(int iStatus);
    // The pause thread (from a successful start to Stop): stops the driver
    // when asked (ASIOStop, never from a callback), waits without a switch
    // until the pause is lifted, a discard comes or the FIFO is stopped, and
    // starts it again (ASIOStart) unless the FIFO was stopped while paused.
    std::thread thrPause;
    std::mutex mtxPause;
    std::condition_variable cvPause;
    bool bPauseStopWanted;           // under mtxPause
    bool bPauseQuit;                 // under mtxPause
    int32_t iHeldSwitches;           // driver thread; the pause thread while stopped
    std::atomic<bool> bPauseStopped; // the pause thread has stopped the driver

private:
    void PauseMain();
    void StartPauseThread();
    void EndPauseThread();
    void Construct();
    void FreeDriverNames();
    // Stops a running output before a change of mode or rate.
    void StopIfRunning();
};

// The current ASIO engine: the object that created the driver's buffers
// last; null when none (the callbacks then do nothing).
extern std::atomic<clASIOMiniEngine *> g_pASIOEngine;

// The driver callbacks, run on the driver's thread; no exception leaves them.
void ASIOME_buffer_switch(int32_t doubleBufferIndex, ASIOBool directProcess);
ASIOTime *ASIOME_buffer_switch_timeinfo(ASIOTime *params, int32_t doubleBufferIndex,
                                        ASIOBool directProcess);
void ASIOME_samplerate_change(ASIOSampleRate sRate);
int32_t ASIOME_message(int32_t selector, int32_t value, void *message, double *opt);
