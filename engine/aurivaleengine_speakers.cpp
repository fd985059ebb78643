// The speaker set-up: per-channel delays that time-align the speakers at the listening
// position and per-channel gains that even their levels, read from the settings.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "engine/aurivaleengine.h"
#include "engine/engineerrors.h"
#include "engine/enginelog.h"
#include "foundation/log.h"

namespace {

using engine_log::FormatG;
using engine_log::LogInfo;

// Seconds per metre of sound (about 343.96 m/s), single precision.
constexpr float kSecondsPerMetre = 0.0029073486f;
// The farthest distance taken, in centimetres: ten times the dialog's range. A larger one
// would ask for a delay line of millions of samples (or overflow the delay's conversion).
constexpr float kMaxDistance = 10000.0f;
// DSD silence, the fill of the byte delay lines.
constexpr unsigned char kSilenceDSD = 0xAA;

// The size of a delay line that delays by lDelay elements: a line of n elements delays by
// n - 1, so one more than the delay; 0 (pass-through) for none.
int32_t LineSizeFor(int64_t llDelay)
{
    return llDelay > 0 ? static_cast<int32_t>(llDelay + 1) : 0;
}

} // namespace

void clAurivaleEngine::InitSpeakers(bool bSDMMode)
{
    // Reads the settings into the records and lines; returns early where speaker processing
    // keeps its state.
    const auto ReadSettings = [&] {
        bSpeakers = 0;
        const float fRate = static_cast<float>(AEngine->GetSampleRate());
        const float fPeriod = 1.0f / fRate;
        for (uint32_t c = 0; c < kChannels; c++) {
            Speakers[c] = {1.0, 0};
            dSettingsGain[c] = 1.0;
        }

        clXmlElement *pSpeakers = nullptr;
        if (pSettings == nullptr || !pSettings->TryGetElement(&pSpeakers, "speakers")) return;

        // (delay before alignment, channel) of every speaker named, in document order.
        std::vector<std::pair<int32_t, uint32_t>> vecNamed;
        for (clXmlElement *pChild : pSpeakers->listElements) {
            if (!(pChild->strName == "speaker")) continue;
            const uint32_t c = pChild->GetAttribute("channel").ToUInt();
            if (c >= kChannels) continue;
            const float fLevel = pChild->GetAttribute("level").ToFloat();
            const float fDistance = pChild->GetAttribute("distance").ToFloat();
            if (!(fDistance >= 0.0f && fDistance <= kMaxDistance))
                throw clXAurivaleEngine("invalid speaker distance");
            const float fGain = std::pow(10.0f, fLevel / 20.0f);
            if (!std::isfinite(fGain)) throw clXAurivaleEngine("invalid speaker level");
            // In single precision, in this order, truncated.
            float fDelay = fDistance / 100.0f;
            fDelay = fDelay * kSecondsPerMetre;
            fDelay = fDelay / fPeriod;
            fDelay = fDelay + 0.5f;
            vecNamed.emplace_back(static_cast<int32_t>(fDelay), c);
            Speakers[c].dGain = static_cast<double>(fGain);
            dSettingsGain[c] = Speakers[c].dGain;
        }
        if (vecNamed.empty()) return;

        // Time alignment to the farthest speaker; of two entries naming one channel the
        // later one decides its delay, as it does its gain.
        int32_t lLargest = 0;
        for (const auto &Named : vecNamed)
            lLargest = std::max(lLargest, Named.first);
        for (const auto &Named : vecNamed)
            Speakers[Named.second].lDelay = lLargest - Named.first;

        const uint32_t uChannels = OutputChannels();
        for (uint32_t c = 0; c < uChannels; c++) {
            const int32_t lDelay = Speakers[c].lDelay;
            if (bSDMMode) {
                const int64_t llBytes = DSPOp->Round(static_cast<double>(lDelay) * 0.125);
                DelayLineSDM[c].SetSize(LineSizeFor(llBytes), kSilenceDSD);
            } else {
                DelayLine[c].SetSize(LineSizeFor(lDelay), 0.0);
            }
            LogInfo("Channel " + std::to_string(c) + " delay " + std::to_string(lDelay) +
                    " samples, gain " + FormatG(Speakers[c].dGain));
        }

        if (clString *pEnabled = nullptr; pSpeakers->TryGetAttribute(&pEnabled, "enabled")) {
            bSpeakers = pEnabled->ToInt() != 0 ? 1 : 0;
            // The test tone keeps speaker processing on while it plays.
            bSpeakerDelay = (bSpeakers != 0 || bTestSignal != 0) ? 1 : 0;
            LogInfo(bSpeakerDelay != 0 ? "Multichannel speaker processing enabled"
                                       : "Multichannel speaker processing disabled");
        }
    };

    try {
        ReadSettings();
    } catch (const clException &) {
        engine_rethrow("clAurivaleEngine::InitSpeakers(): ");
    }
    // The levels the speaker dialog set while its test tone plays outlast the set-up.
    if (bTestSignal != 0)
        for (uint32_t c = 0; c < kChannels; c++)
            if (bTestGain[c] != 0) Speakers[c].dGain = dTestGain[c];
}
