// The volume of clAurivaleEngine: the listener's volume, the phase inversion and the
// speaker gains, handed to every channel's volume ramp and modulator as one linear gain.
#include <algorithm>
#include <cmath>

#include "engine/aurivaleengine.h"

void clAurivaleEngine::SetVolume(double dVolumeDB, bool bInvert, bool bLock)
{
    if (bVolumeControl == 0) return;
    // No lower bound: "volume_min" limits only the window's dial.
    const double dCapped = std::min(dVolumeLimit, dVolumeDB);
    double dGain = std::pow(10.0, dCapped / 20.0);
    if (bInvert) dGain = -dGain;
    // The engine thread reads the volume and the flag in its set-ups under the mutex: they
    // are stored under it too.
    clSafeMutex Lock(Mutex, bLock);
    dVolume = dCapped;
    bInvertPhase = bInvert ? 1 : 0;
    for (uint32_t c = 0; c < kChannels; c++) {
        const double dChannelGain = bSpeakerDelay != 0 ? dGain * Speakers[c].dGain : dGain;
        LimiterRamp[c].SetTarget(dChannelGain);
        if (bDirectSDM == 0) DeltaSigma[c].SetGain(dChannelGain);
    }
}

double clAurivaleEngine::GetVolume(bool *pbInvert)
{
    if (pbInvert != nullptr) *pbInvert = bInvertPhase != 0;
    return dVolume;
}

void clAurivaleEngine::SetChannelGains(const double *dpGainsDB, size_t sizeCount)
{
    const size_t sizeChannels = std::min<size_t>(sizeCount, kChannels);
    // The engine thread's speaker set-up writes the same records under the mutex.
    clSafeMutex Lock(Mutex);
    for (size_t c = 0; c < sizeChannels; c++) {
        Speakers[c].dGain = std::pow(10.0, dpGainsDB[c] / 20.0);
        // The test tone's levels: kept through the set-ups until the tone stops.
        if (bTestSignal != 0) {
            dTestGain[c] = Speakers[c].dGain;
            bTestGain[c] = 1;
        }
    }
    // The stored inversion stays: the window's "Inv" action still shows it.
    SetVolume(dVolume, bInvertPhase != 0, false);
}
