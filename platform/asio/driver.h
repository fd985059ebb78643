#pragma once
// The driver side of the ASIO host layer: the interface every driver of the
// registry implements (the host calls forward to it), the registry of the
// drivers built into the program, and the host's one loaded driver. Used by
// the layer's own files and its test hooks only.
#include "platform/asio/asio.h"

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

// One driver instance, created by AsioDrivers::loadDriver and destroyed by
// ASIOExit or the next load. The destructor stops the clock and frees the
// buffers. Every call but OutputReady arrives under the host lock.
class clAsioDriver {
public:
    virtual ~clAsioDriver() = default;

    virtual ASIOError Init(ASIODriverInfo *pInfo) = 0;
    virtual void Exit() = 0; // told before the host destroys the driver
    virtual ASIOError Start() = 0;
    virtual ASIOError Stop() = 0;
    virtual ASIOError GetChannels(int32_t *piInputs, int32_t *piOutputs) = 0;
    virtual ASIOError GetLatencies(int32_t *piInput, int32_t *piOutput) = 0;
    virtual ASIOError GetBufferSize(int32_t *piMin, int32_t *piMax, int32_t *piPreferred,
                                    int32_t *piGranularity) = 0;
    virtual ASIOError CanSampleRate(ASIOSampleRate dRate) = 0;
    virtual ASIOError GetSampleRate(ASIOSampleRate *pdRate) = 0;
    virtual ASIOError SetSampleRate(ASIOSampleRate dRate) = 0;
    virtual ASIOError GetChannelInfo(ASIOChannelInfo *pInfo) = 0;
    virtual ASIOError CreateBuffers(ASIOBufferInfo *pInfos, int32_t iCount, int32_t iSize,
                                    ASIOCallbacks *pCallbacks) = 0;
    virtual ASIOError DisposeBuffers() = 0;
    virtual ASIOError ControlPanel() = 0;
    virtual ASIOError Future(int32_t iSelector, void *vpOpt) = 0;
    // Called on the driver's own thread from inside a buffer switch.
    virtual ASIOError OutputReady() = 0;
};

// A driver the program knows by name, and how to make an instance of it.
struct clAsioDriverEntry {
    std::string strName;
    std::function<std::unique_ptr<clAsioDriver>()> fnCreate;
};

// The lock around every host call; recursive so that a host callback made
// from inside a host call (asioMessage during ASIOCreateBuffers) may call
// the host again. Waiting threads are served in arrival order, so a thread
// calling the driver again and again (an open control panel) cannot starve
// the engine's calls.
class clAsioHostMutex {
public:
    void lock();
    void unlock();

private:
    std::mutex mtx;
    std::condition_variable cvTurn;
    std::thread::id idOwner;
    int iDepth = 0;
    uint64_t uNextTicket = 0;
    uint64_t uServing = 0;
};

clAsioHostMutex &AsioHostLock();

// The registry, read under the host lock. The generation grows with every
// change (test hooks only), so driver lists made earlier read it again.
const std::vector<clAsioDriverEntry> &AsioRegistry();
std::vector<clAsioDriverEntry> &AsioRegistryForChange();
uint64_t AsioRegistryGeneration();

// The loaded driver (null when none); installing (null: none) releases the
// previous one and returns the load's serial number, which AsioLoadedSerial
// gives while that driver stays loaded (0 when none is). Under the host lock.
clAsioDriver *AsioLoadedDriver();
uint64_t AsioInstallDriver(std::unique_ptr<clAsioDriver> pDriver);
uint64_t AsioLoadedSerial();
