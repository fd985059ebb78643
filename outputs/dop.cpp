// clMiniEngine's device-side DoP pulls: SDM bytes packed into 32-bit PCM words
// with the single-wire (05 FA) or dual-wire (06 06 F9 F9) marker cycle.
#include <cstring>
#include <limits>

#include "outputs/miniengine.h"

namespace {

constexpr uint32_t uaMarkersSingle[2] = {0x05, 0xFA};
constexpr uint32_t uaMarkersDual[4] = {0x06, 0x06, 0xF9, 0xF9};

// Bytes of one pull of uFrames frames (two SDM frames each), or SIZE_MAX when
// the count does not fit (larger than any FIFO).
size_t PullBytes(uint64_t uFrames, uint32_t uChannels)
{
    const uint64_t uMax = std::numeric_limits<size_t>::max();
    if (uChannels != 0 && uFrames > uMax / 2 / uChannels) return std::numeric_limits<size_t>::max();
    return static_cast<size_t>(uFrames * 2 * uChannels);
}

// Gives the work area exactly sizeBytes bytes (64-byte aligned, locked best
// effort), keeping it when it has that size already.
void SizeWorkArea(clAlignedAlloc &Area, size_t sizeBytes)
{
    if (Area.GetPtr() != nullptr && static_cast<size_t>(Area.GetSize()) == sizeBytes) return;
    Area.SetSize(sizeBytes, 64);
    Area.Lock();
}

} // namespace

void clMiniEngine::PrepareDoP(uint64_t uFrames)
{
    const size_t sizeBytes = PullBytes(uFrames, uChannels);
    SizeWorkArea(allocDoPWords, static_cast<size_t>(uChannels) * sizeof(uint32_t));
    SizeWorkArea(allocDoPBytes, sizeBytes);
}

template <bool bDual> int clMiniEngine::PullDoPI(uint32_t *pOut, uint64_t uFrames)
{
    if (uFrames == 0) return 0;
    const size_t sizeBytes = PullBytes(uFrames, uChannels);
    // Checked before the work areas grow: a pull the FIFO can never hold
    // must not allocate for it first.
    if (sizeBytes > queueSDM.GetSize())
        throw clXQueue("clQueue<>::TryPull(): sizeCount > sizeQueue");
    PrepareDoP(uFrames);
    unsigned char *pBytes = static_cast<unsigned char *>(allocDoPBytes.GetPtr());
    // Through the pause and discard gate, which gives the idle pattern when it takes nothing.
    const int iStatus = PullGated(queueSDM, pBytes, 2 * uFrames);

    const uint32_t uCycle = bDual ? 4 : 2;
    const uint32_t *pMarkers = bDual ? uaMarkersDual : uaMarkersSingle;
    uint32_t uPhase = uDoPPhase % uCycle;
    const size_t sizeChannels = uChannels;
    for (uint64_t uFrame = 0; uFrame < uFrames; uFrame++) {
        const uint32_t uMarker = pMarkers[uPhase] << 24;
        const unsigned char *pFirst = pBytes;
        const unsigned char *pSecond = pBytes + sizeChannels;
        for (size_t sizeChannel = 0; sizeChannel < sizeChannels; sizeChannel++) {
            *pOut++ = uMarker | (static_cast<uint32_t>(pFirst[sizeChannel]) << 16) |
                      (static_cast<uint32_t>(pSecond[sizeChannel]) << 8);
        }
        pBytes += 2 * sizeChannels;
        uPhase = (uPhase + 1) % uCycle;
    }
    uDoPPhase = uPhase;
    return iStatus;
}

int clMiniEngine::PullDoP(uint32_t *pOut, uint64_t uFrames)
{
    return PullDoPI<false>(pOut, uFrames);
}

int clMiniEngine::PullDoPDualWire(uint32_t *pOut, uint64_t uFrames)
{
    return PullDoPI<true>(pOut, uFrames);
}
