// The registry of the drivers built into the program (the loopback driver
// "Loopback") and the test hooks that change it and drive the loaded driver.
#include "platform/asio/driver.h"
#include "platform/asio/loopback.h"
#include "platform/asio/test_hooks.h"

namespace {

// Keeps the list of driver entries that can be opened beside the records that the loopback
// instances write. The state is one function-local static, built on first access and reached
// through Registry(). Edits go through AsioRegistryForChange, which raises a generation number
// that readers can compare to notice a stale list. The test hooks take the host lock first, then
// either work on this state or pass an event to the loaded driver when it is a loopback one.
struct clRegistryState {
    std::vector<clAsioDriverEntry> vecEntries;
    std::vector<std::pair<std::string, std::shared_ptr<clLoopbackRecord>>> vecRecords;
    uint64_t uGeneration = 1;
    bool bBuilt = false;
};

void AddLoopback(clRegistryState &state, const clLoopbackScript &script,
                 const std::shared_ptr<clLoopbackRecord> &pRecord)
{
    // The lambda keeps its own copy of the script and shares the record, so instances created
    // later still follow the script and write into that same record.
    state.vecEntries.push_back({script.strName, [script, pRecord] {
                                    return std::unique_ptr<clAsioDriver>(
                                        new clLoopbackDriver(script, pRecord));
                                }});
    state.vecRecords.emplace_back(script.strName, pRecord);
}

void BuildIn(clRegistryState &state)
{
    state.vecEntries.clear();
    state.vecRecords.clear();
    AddLoopback(state, clLoopbackScript(), std::make_shared<clLoopbackRecord>());
    state.bBuilt = true;
}

clRegistryState &Registry()
{
    static clRegistryState state;
    // The flag, not an empty list, decides this, so a registry emptied by ClearRegistry stays
    // empty.
    if (!state.bBuilt) BuildIn(state);
    return state;
}

clLoopbackDriver *Loaded()
{
    // The cast gives null both when nothing is loaded and when the loaded driver is of another
    // type, so callers need a single test.
    return dynamic_cast<clLoopbackDriver *>(AsioLoadedDriver());
}

} // namespace

const std::vector<clAsioDriverEntry> &AsioRegistry()
{
    return Registry().vecEntries;
}

std::vector<clAsioDriverEntry> &AsioRegistryForChange()
{
    Registry().uGeneration++;
    return Registry().vecEntries;
}

uint64_t AsioRegistryGeneration()
{
    return Registry().uGeneration;
}

namespace asio_test {

void ClearRegistry()
{
    std::lock_guard<clAsioHostMutex> lock(AsioHostLock());
    AsioRegistryForChange().clear();
    Registry().vecRecords.clear();
}

std::shared_ptr<clLoopbackRecord> RegisterDriver(const clLoopbackScript &script)
{
    std::lock_guard<clAsioHostMutex> lock(AsioHostLock());
    // Called for the generation increment alone; the entry itself is added below.
    AsioRegistryForChange();
    auto pRecord = std::make_shared<clLoopbackRecord>();
    AddLoopback(Registry(), script, pRecord);
    return pRecord;
}

void RestoreRegistry()
{
    std::lock_guard<clAsioHostMutex> lock(AsioHostLock());
    AsioRegistryForChange();
    BuildIn(Registry());
}

std::shared_ptr<clLoopbackRecord> RecordOf(const std::string &strName)
{
    std::lock_guard<clAsioHostMutex> lock(AsioHostLock());
    // With duplicate names the earliest registration is found, since records are kept in order of
    // registration.
    for (const auto &entry : Registry().vecRecords)
        if (entry.first == strName) return entry.second;
    return nullptr;
}

bool IsLoaded()
{
    std::lock_guard<clAsioHostMutex> lock(AsioHostLock());
    return Loaded() != nullptr;
}

int32_t Step(int32_t iSteps, int32_t iTimeoutMs)
{
    std::lock_guard<clAsioHostMutex> lock(AsioHostLock());
    clLoopbackDriver *pDriver = Loaded();
    return pDriver != nullptr ? pDriver->Step(iSteps, iTimeoutMs) : 0;
}

int32_t InjectMessage(int32_t iSelector, int32_t iValue, void *vpMessage, double *dpOpt)
{
    std::lock_guard<clAsioHostMutex> lock(AsioHostLock());
    clLoopbackDriver *pDriver = Loaded();
    return pDriver != nullptr ? pDriver->Message(iSelector, iValue, vpMessage, dpOpt) : 0;
}

void InjectSampleRateDidChange(double dRate)
{
    std::lock_guard<clAsioHostMutex> lock(AsioHostLock());
    if (clLoopbackDriver *pDriver = Loaded()) pDriver->RateDidChange(dRate);
}

void InjectTimeInfoFlags(uint32_t uFlags, double dRate)
{
    std::lock_guard<clAsioHostMutex> lock(AsioHostLock());
    if (clLoopbackDriver *pDriver = Loaded()) pDriver->TimeInfoFlags(uFlags, dRate);
}

void SetDriverRate(double dRate)
{
    std::lock_guard<clAsioHostMutex> lock(AsioHostLock());
    if (clLoopbackDriver *pDriver = Loaded()) pDriver->SetOwnRate(dRate);
}

} // namespace asio_test
