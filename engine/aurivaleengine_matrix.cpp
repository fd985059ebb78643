// The channel matrix's set-up: the 32 pipelines read from the settings (source channel,
// mixdown channel, gain) and their impulse responses loaded into the channel filters.
#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <string>

#include "engine/aurivaleengine.h"
#include "engine/engineerrors.h"
#include "engine/enginelog.h"
#include "foundation/log.h"

namespace {

using engine_log::LogInfo;

// The attribute's stored value, or null when the element has none.
clString *Attribute(clXmlElement *pElement, const char *cpName)
{
    clString *pValue = nullptr;
    if (pElement != nullptr) pElement->TryGetAttribute(&pValue, cpName);
    return pValue;
}

// A "source" or "mixdown" channel: the value below 32, else the pipeline's own index.
int32_t ChannelOrOwn(const clString &strValue, uint32_t uPipeline)
{
    const uint32_t uValue = strValue.ToUInt();
    return static_cast<int32_t>(uValue < clAurivaleEngine::kChannels ? uValue : uPipeline);
}

// A pipeline gain: "L" and a linear factor, or a level in dB. A bare "L" is no number.
double PipelineGain(const clString &strValue)
{
    if (strValue.StartsWith("L")) return clString(strValue.c_str() + 1).ToDouble();
    return std::pow(10.0, strValue.ToDouble() / 20.0);
}

} // namespace

void clAurivaleEngine::InitMatrix()
{
    try {
        bMatrix = 0;
        clString strPaths[kChannels];

        clXmlElement *pMatrix = nullptr;
        if (pSettings == nullptr || !pSettings->TryGetElement(&pMatrix, "matrix")) return;
        clString *pEnabled = Attribute(pMatrix, "enabled");
        if (pEnabled == nullptr || pEnabled->ToInt() == 0) return;

        // Without convolution the pipelines start from nothing; with it they keep their
        // entries and use the convolution filters of their index.
        if (bConvolutionReady == 0) {
            dGainComp = 1.0;
            for (uint32_t i = 0; i < kChannels; i++) {
                bImpulseLoaded[i] = 0;
                DeltaSigma[i].SetConvolution(nullptr);
                delete ConvFilter[i];
                ConvFilter[i] = nullptr;
                Matrix[i] = {0, 0, 0.0, 0};
            }
        }

        for (clXmlElement *pChild : pMatrix->listElements) {
            if (!(pChild->strName == "pipeline")) continue;
            clString *pChannel = Attribute(pChild, "channel");
            if (pChannel == nullptr) continue;
            const uint32_t i = pChannel->ToUInt();
            if (i >= kChannels) continue;
            MatrixEntry &Entry = Matrix[i];
            if (clString *pValue = Attribute(pChild, "source"))
                Entry.lSource = ChannelOrOwn(*pValue, i);
            if (clString *pValue = Attribute(pChild, "mixdown"))
                Entry.lMixdown = ChannelOrOwn(*pValue, i);
            if (clString *pValue = Attribute(pChild, "gain")) Entry.dGain = PipelineGain(*pValue);
            if (clString *pValue = Attribute(pChild, "process")) strPaths[i] = *pValue;
            char cLevel[32];
            std::snprintf(cLevel, sizeof(cLevel), "%g", 20.0 * std::log10(Entry.dGain));
            LogInfo("Matrix pipeline " + std::to_string(i) + ": " + std::to_string(Entry.lSource) +
                    " -> " + std::to_string(Entry.lMixdown) + "/" + cLevel);
        }

        if (bConvolutionReady == 0 && uBaseRate > 0) {
            // Every response gets the longest effective length; all must share one rate. A
            // file whose length cannot be read reports rate 0.
            uint64_t uLongest = 0;
            int32_t lFirstRate = 0;
            for (uint32_t i = 0; i < kChannels; i++) {
                if (strPaths[i].GetLength() == 0) continue;
                int32_t lRate = 0;
                const uint64_t uLength = GetImpulseLength(strPaths[i], &lRate);
                uLongest = std::max(uLongest, uLength);
                if (lFirstRate == 0)
                    lFirstRate = lRate;
                else if (lRate != lFirstRate)
                    throw clXAurivaleEngine("inconsistent impulse response sampling rates");
            }
            if (uLongest == 0 || lFirstRate == 0) {
                LogInfo("No convolution in matrix");
            } else {
                LogInfo("Longest IR: " + std::to_string(uLongest));
                if (uBaseRate > static_cast<uint32_t>(INT32_MAX) ||
                    !clPolyphaseDesign::CanConvert(lFirstRate, static_cast<int32_t>(uBaseRate)))
                    throw clXAurivaleEngine("unsupported rate combination");
                IRDesign.Initialize(lFirstRate, static_cast<int32_t>(uBaseRate), 7.0);
                IRPolyphase[0].Initialize(IRDesign);
                for (uint32_t i = 1; i < kChannels; i++)
                    IRPolyphase[i] = IRPolyphase[0];

                // Each iteration touches only its own pipeline's filter, resampler, converter
                // and flag; LoadImpulse catches its own failures, the handler anything else.
                std::atomic<int32_t> lFailures{0};
                std::atomic<int32_t> lGpuFilters{0};
#pragma omp parallel for schedule(dynamic, 1)
                for (int32_t l = 0; l < static_cast<int32_t>(kChannels); l++) {
                    const uint32_t i = static_cast<uint32_t>(l);
                    try {
                        bImpulseLoaded[i] = 0;
                        if (strPaths[i].GetLength() == 0) continue;
                        const bool bLoaded = LoadImpulse(i, strPaths[i], uLongest);
                        bImpulseLoaded[i] = bLoaded ? 1 : 0;
                        if (!bLoaded) lFailures++;
                        if (ConvFilter[i] != nullptr && ConvFilter[i]->IsCuda()) lGpuFilters++;
                    } catch (...) {
                        bImpulseLoaded[i] = 0;
                        lFailures++;
                    }
                }
                if (lFailures > 0) throw clXAurivaleEngine("failed to load impulse response(s)");
                if (lGpuFilters > 0) uOffload |= OFFLOAD_CONVOLUTION;
            }
        }

        bMatrix = 1;
        LogInfo("Matrix processing enabled");
    } catch (const clException &) {
        bMatrix = 0;
        engine_rethrow("clAurivaleEngine::InitMatrix(): ");
    } catch (...) {
        bMatrix = 0;
        throw;
    }
}
