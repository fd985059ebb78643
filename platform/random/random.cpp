// The entropy sources over getrandom, clock_gettime and the time-stamp counter.

#include "platform/random/random.h"

#include <cerrno>
#include <sys/random.h>
#include <time.h>
#if defined(__x86_64__) || defined(__i386__)
#include <x86intrin.h>
#endif

namespace {

// The one state behind every source and the test hook; while bActive is set the sources answer
// from Script instead of the system.
struct clScriptState {
    bool bActive = false;
    clRandomTestScript Script;
    // Counted up before the comparison, so the first fill is request 1 and the default
    // iFailRequest of 0 fails none.
    int iRequest = 0;
    uint8_t uNext = 0;
};

clScriptState &script_state()
{
    static clScriptState State;
    return State;
}

// Seconds from 1601-01-01 to 1970-01-01.
constexpr uint64_t kFileTimeEpochSeconds = 11644473600ULL;

} // namespace

bool random_source_open()
{
    const clScriptState &State = script_state();
    if (State.bActive) return State.Script.bAvailable;
    unsigned char uProbe = 0;
    // A request for no bytes tells whether the call exists without blocking.
    for (;;) {
        if (getrandom(&uProbe, 0, GRND_NONBLOCK) >= 0) return true;
        if (errno == EINTR) continue;
        // Other errors, such as EAGAIN while the entropy pool is not yet initialised, still show
        // that the call exists.
        return errno != ENOSYS;
    }
}

bool random_source_fill(void *pBytes, size_t cbBytes)
{
    auto *puOut = static_cast<unsigned char *>(pBytes);
    clScriptState &State = script_state();
    if (State.bActive) {
        // A failing request writes nothing and leaves uNext alone, so the next one starts with the
        // byte this one would have.
        if (++State.iRequest == State.Script.iFailRequest) return false;
        // uNext wraps as a uint8_t: from 254, three bytes come out as 254, 255, 0.
        for (size_t i = 0; i < cbBytes; i++)
            puOut[i] = State.uNext++;
        return true;
    }
    size_t cbDone = 0;
    while (cbDone < cbBytes) {
        // With no flags this blocks until the pool is ready; a short return makes the next turn
        // ask for the rest only.
        const ssize_t cbGot = getrandom(puOut + cbDone, cbBytes - cbDone, 0);
        if (cbGot < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        cbDone += static_cast<size_t>(cbGot);
    }
    return true;
}

uint64_t random_system_file_time()
{
    const clScriptState &State = script_state();
    if (State.bActive) return State.Script.uFileTime;
    timespec Now{};
    clock_gettime(CLOCK_REALTIME, &Now);
    // 1970-01-01 00:00:00 gives 11644473600 * 10000000 = 116444736000000000; 250 ns later adds 2,
    // as the division truncates.
    return (static_cast<uint64_t>(Now.tv_sec) + kFileTimeEpochSeconds) * 10000000ULL +
           static_cast<uint64_t>(Now.tv_nsec) / 100U;
}

bool random_cursor_pos(int32_t *piX, int32_t *piY)
{
    const clScriptState &State = script_state();
    if (State.bActive && State.Script.bCursor) {
        *piX = State.Script.iCursorX;
        *piY = State.Script.iCursorY;
        return true;
    }
    return false;
}

uint64_t random_time_stamp_counter()
{
    const clScriptState &State = script_state();
    if (State.bActive) return State.Script.uTimeStampCounter;
#if defined(__x86_64__) || defined(__i386__)
    return __rdtsc();
#else
    timespec Now{};
    clock_gettime(CLOCK_MONOTONIC, &Now);
    return static_cast<uint64_t>(Now.tv_sec) * 1000000000ULL + static_cast<uint64_t>(Now.tv_nsec);
#endif
}

void random_set_test_script(const clRandomTestScript *pScript)
{
    clScriptState &State = script_state();
    State.bActive = pScript != nullptr;
    State.Script = pScript ? *pScript : clRandomTestScript{};
    State.iRequest = 0;
    // Taken from the copy stored above, so null works too: the default script starts at 0.
    State.uNext = State.Script.uFillByte;
}
