// The ASIO host calls over the loaded driver, the driver list and the
// multimedia timer calls.
#include "platform/asio/asio.h"
#include "platform/asio/asiodrivers.h"
#include "platform/asio/driver.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <ctime>

// Forwards the host's free functions to the one loaded driver and keeps the list from which a
// driver is loaded by name. Everything shares one static state: the driver, whether it passed
// ASIOInit, and the serial number of its load. The order of use is loadDriver, then ASIOInit, then
// the calls made through OnDriver, which answer ASE_NotPresent until ASIOInit has succeeded.
// ASIOExit drops the driver, so loadDriver must come again after it.
AsioDrivers *asioDrivers = nullptr;

namespace {

struct clHostState {
    std::unique_ptr<clAsioDriver> pDriver;
    bool bInitialised = false; // the loaded driver passed ASIOInit
    uint64_t uSerial = 0;      // of the loaded driver; 0 when none
    // Starts at 1 and is not reset when a driver goes, so 0 stays free to mean "none" and a later
    // load gets a number different from the earlier ones.
    uint64_t uNextSerial = 1;
    // The loaded driver for ASIOOutputReady, which takes no lock; cleared
    // before a driver is released.
    std::atomic<clAsioDriver *> pReadyDriver{nullptr};
};

clHostState &HostState()
{
    // Built on the first call, so code running during static initialisation of another file can
    // use it whatever the order of the files.
    static clHostState state;
    return state;
}

// Runs one host call on an initialised driver under the host lock.
template <typename Call> ASIOError OnDriver(Call call)
{
    // Held until the driver returns, so a slow call keeps the other threads waiting. The callers
    // check their pointers inside the lambda, which means that a missing driver is reported before
    // a bad argument.
    std::lock_guard<clAsioHostMutex> lock(AsioHostLock());
    clHostState &state = HostState();
    if (!state.pDriver || !state.bInitialised) return ASE_NotPresent;
    return call(*state.pDriver);
}

} // namespace

void clAsioHostMutex::lock()
{
    std::unique_lock<std::mutex> lock(mtx);
    const std::thread::id idSelf = std::this_thread::get_id();
    // The owner only goes one level deeper and takes no ticket; with a ticket it would wait for
    // itself.
    if (iDepth > 0 && idOwner == idSelf) {
        iDepth++;
        return;
    }
    const uint64_t uTicket = uNextTicket++;
    // While ticket 4 holds the lock uServing is 4. Its last unlock makes it 5, so of the waiters 5
    // and 6 only 5 may go on, even when 6 wakes first.
    cvTurn.wait(lock, [&] { return iDepth == 0 && uServing == uTicket; });
    idOwner = idSelf;
    iDepth = 1;
}

void clAsioHostMutex::unlock()
{
    std::unique_lock<std::mutex> lock(mtx);
    // Only the unlock that matches the outermost lock passes the lock on.
    if (--iDepth > 0) return;
    idOwner = std::thread::id();
    uServing++;
    lock.unlock();
    // All waiters share one condition variable and just one holds the served ticket. Waking a
    // single thread could pick the wrong one, which would sleep again and leave the lock idle.
    cvTurn.notify_all();
}

clAsioHostMutex &AsioHostLock()
{
    static clAsioHostMutex mtxHost;
    return mtxHost;
}

clAsioDriver *AsioLoadedDriver()
{
    return HostState().pDriver.get();
}

uint64_t AsioInstallDriver(std::unique_ptr<clAsioDriver> pDriver)
{
    clHostState &state = HostState();
    // The old driver goes first: one driver per process at any moment.
    state.pReadyDriver.store(nullptr);
    // The driver's destructor runs here and stops its clock, which may wait for a switch in
    // progress. That switch already finds the ready pointer null and gets ASE_NotPresent from
    // ASIOOutputReady.
    state.pDriver.reset();
    state.bInitialised = false;
    state.uSerial = 0;
    if (!pDriver) return 0;
    state.pDriver = std::move(pDriver);
    state.pReadyDriver.store(state.pDriver.get());
    state.uSerial = state.uNextSerial++;
    return state.uSerial;
}

uint64_t AsioLoadedSerial()
{
    return HostState().uSerial;
}

ASIOError ASIOInit(ASIODriverInfo *info)
{
    std::lock_guard<clAsioHostMutex> lock(AsioHostLock());
    clHostState &state = HostState();
    if (!state.pDriver) return ASE_NotPresent;
    if (info == nullptr) return ASE_InvalidParameter;
    ASIOError iResult = state.pDriver->Init(info);
    // A repeated ASIOInit that fails clears the flag again: the driver stays loaded, but the calls
    // through OnDriver are refused.
    state.bInitialised = (iResult == ASE_OK);
    return iResult;
}

ASIOError ASIOExit()
{
    std::lock_guard<clAsioHostMutex> lock(AsioHostLock());
    clHostState &state = HostState();
    // Asks only for a loaded driver, not an initialised one, so a driver whose ASIOInit failed can
    // still be dropped this way.
    if (!state.pDriver) return ASE_NotPresent;
    state.pDriver->Exit();
    AsioInstallDriver(nullptr);
    return ASE_OK;
}

ASIOError ASIOStart()
{
    return OnDriver([](clAsioDriver &drv) { return drv.Start(); });
}

ASIOError ASIOStop()
{
    return OnDriver([](clAsioDriver &drv) { return drv.Stop(); });
}

ASIOError ASIOGetChannels(int32_t *numInputChannels, int32_t *numOutputChannels)
{
    return OnDriver([&](clAsioDriver &drv) {
        if (numInputChannels == nullptr || numOutputChannels == nullptr)
            return ASE_InvalidParameter;
        return drv.GetChannels(numInputChannels, numOutputChannels);
    });
}

ASIOError ASIOGetLatencies(int32_t *inputLatency, int32_t *outputLatency)
{
    return OnDriver([&](clAsioDriver &drv) {
        if (inputLatency == nullptr || outputLatency == nullptr) return ASE_InvalidParameter;
        return drv.GetLatencies(inputLatency, outputLatency);
    });
}

ASIOError ASIOGetBufferSize(int32_t *minSize, int32_t *maxSize, int32_t *preferredSize,
                            int32_t *granularity)
{
    return OnDriver([&](clAsioDriver &drv) {
        if (minSize == nullptr || maxSize == nullptr || preferredSize == nullptr ||
            granularity == nullptr)
            return ASE_InvalidParameter;
        return drv.GetBufferSize(minSize, maxSize, preferredSize, granularity);
    });
}

ASIOError ASIOCanSampleRate(ASIOSampleRate sampleRate)
{
    return OnDriver([&](clAsioDriver &drv) { return drv.CanSampleRate(sampleRate); });
}

ASIOError ASIOGetSampleRate(ASIOSampleRate *currentRate)
{
    return OnDriver([&](clAsioDriver &drv) {
        if (currentRate == nullptr) return ASE_InvalidParameter;
        return drv.GetSampleRate(currentRate);
    });
}

ASIOError ASIOSetSampleRate(ASIOSampleRate sampleRate)
{
    return OnDriver([&](clAsioDriver &drv) { return drv.SetSampleRate(sampleRate); });
}

ASIOError ASIOGetChannelInfo(ASIOChannelInfo *info)
{
    return OnDriver([&](clAsioDriver &drv) {
        if (info == nullptr) return ASE_InvalidParameter;
        return drv.GetChannelInfo(info);
    });
}

ASIOError ASIOCreateBuffers(ASIOBufferInfo *bufferInfos, int32_t numChannels, int32_t bufferSize,
                            ASIOCallbacks *callbacks)
{
    return OnDriver([&](clAsioDriver &drv) {
        if (bufferInfos == nullptr || callbacks == nullptr) return ASE_InvalidParameter;
        return drv.CreateBuffers(bufferInfos, numChannels, bufferSize, callbacks);
    });
}

ASIOError ASIODisposeBuffers()
{
    return OnDriver([](clAsioDriver &drv) { return drv.DisposeBuffers(); });
}

ASIOError ASIOControlPanel()
{
    return OnDriver([](clAsioDriver &drv) { return drv.ControlPanel(); });
}

ASIOError ASIOFuture(int32_t selector, void *opt)
{
    return OnDriver([&](clAsioDriver &drv) { return drv.Future(selector, opt); });
}

ASIOError ASIOOutputReady()
{
    // No lock: the buffer switch calls this on the driver's thread while
    // ASIOStop may hold the lock and wait for that switch to end. The driver
    // cannot go away meanwhile, as its release stops the clock first.
    clAsioDriver *pDriver = HostState().pReadyDriver.load();
    if (pDriver == nullptr) return ASE_NotPresent;
    return pDriver->OutputReady();
}

// ---- the driver list ----

AsioDriverList::AsioDriverList() : uGeneration(0)
{
    std::lock_guard<clAsioHostMutex> lock(AsioHostLock());
    uGeneration = AsioRegistryGeneration();
    for (const clAsioDriverEntry &entry : AsioRegistry())
        vecNames.push_back(entry.strName);
}

AsioDriverList::~AsioDriverList() = default;

void AsioDriverList::Refresh()
{
    // The caller must hold the host lock, as the registry and its generation are read here.
    if (uGeneration == AsioRegistryGeneration()) return;
    uGeneration = AsioRegistryGeneration();
    vecNames.clear();
    for (const clAsioDriverEntry &entry : AsioRegistry())
        vecNames.push_back(entry.strName);
}

int32_t AsioDriverList::asioGetNumDev()
{
    std::lock_guard<clAsioHostMutex> lock(AsioHostLock());
    Refresh();
    return static_cast<int32_t>(vecNames.size());
}

AsioDrivers::AsioDrivers() : uLoadSerial(0) {}

AsioDrivers::~AsioDrivers()
{
    try {
        removeCurrentDriver();
    } catch (...) {
    }
}

int32_t AsioDrivers::getDriverNames(char **cppNames, int32_t iMaxDrivers)
{
    std::lock_guard<clAsioHostMutex> lock(AsioHostLock());
    Refresh();
    if (cppNames == nullptr || iMaxDrivers <= 0) return 0;
    int32_t iCopied = 0;
    for (const std::string &strName : vecNames) {
        if (iCopied >= iMaxDrivers) break;
        // A name of 200 bytes is cut to 127, which with the NUL fills the caller's 128 bytes
        // exactly.
        const size_t sizeCopy = std::min<size_t>(strName.size(), 127);
        std::memcpy(cppNames[iCopied], strName.data(), sizeCopy);
        cppNames[iCopied][sizeCopy] = '\0';
        iCopied++;
    }
    return iCopied;
}

bool AsioDrivers::loadDriver(const char *cpName)
{
    std::lock_guard<clAsioHostMutex> lock(AsioHostLock());
    // Done before the name is looked up, so after a false result no driver is loaded, not even the
    // previous one.
    AsioInstallDriver(nullptr);
    uLoadSerial = 0;
    if (cpName == nullptr) return false;
    for (const clAsioDriverEntry &entry : AsioRegistry()) {
        if (entry.strName != cpName) continue;
        std::unique_ptr<clAsioDriver> pDriver;
        try {
            pDriver = entry.fnCreate();
        } catch (...) {
            return false;
        }
        if (!pDriver) return false;
        uLoadSerial = AsioInstallDriver(std::move(pDriver));
        return true;
    }
    return false;
}

void AsioDrivers::removeCurrentDriver()
{
    std::lock_guard<clAsioHostMutex> lock(AsioHostLock());
    // Another list may have loaded a driver since. If this list loaded serial 1 and another one
    // serial 2, the numbers differ and the newer driver is left alone.
    if (uLoadSerial != 0 && uLoadSerial == AsioLoadedSerial()) AsioInstallDriver(nullptr);
    uLoadSerial = 0;
}

// ---- multimedia timer ----

uint32_t timeBeginPeriod(uint32_t)
{
    return 0;
}

uint32_t timeEndPeriod(uint32_t)
{
    return 0;
}

uint32_t timeGetTime()
{
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    // 5 s and 250000000 ns give 5250 ms. The cast below keeps the low 32 bits, so an unsigned
    // difference of two readings stays right across one wrap.
    const uint64_t uMs =
        static_cast<uint64_t>(ts.tv_sec) * 1000u + static_cast<uint64_t>(ts.tv_nsec) / 1000000u;
    return static_cast<uint32_t>(uMs);
}
