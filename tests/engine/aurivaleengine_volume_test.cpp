// Volume, phase inversion and speaker gains: what every channel's volume ramp and modulator
// receive, what GetVolume reports, and the ramp's rise after a set-up; channel gains set
// while another thread runs set-ups.
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <thread>
#include <vector>

#include "tests/support/engine_harness.h"

namespace {

using Script = clScriptedTransport::clScript;

// The gain channel c's ramp settles at: a block of ones through it, after the look-ahead
// and the ramp have passed.
double RampGain(clEngineHarness &Engine, uint32_t c)
{
    std::vector<double> vecOnes(1024, 1.0);
    Engine.LimiterRamp[c].Process(vecOnes.data(), 1024);
    return vecOnes.back();
}

// The gain channel c's modulator applies, as its meter reads a constant 0.5 once the
// oversampling filter has settled.
double ModulatorGain(clEngineHarness &Engine, uint32_t c)
{
    clAurivaleDeltaSigma &Modulator = Engine.DeltaSigma[c];
    Modulator.SetMetering(true);
    std::vector<double> vecIn(4704, 0.5);
    std::vector<unsigned char> vecOut(1 << 18);
    for (int i = 0; i < 3; i++)
        Modulator.MBM2SDM(vecOut.data(), int32_t(vecOut.size()), vecIn.data(), 4704, nullptr);
    double dHold = 0, dPeak = 0, dRms = 0;
    Modulator.GetLevels(&dHold, &dPeak, &dRms);
    return std::pow(10.0, dPeak / 20.0) / 0.5;
}

class Volume : public ::testing::Test {
protected:
    void SetUp() override
    {
        Engine.UseSource(Script());
        Engine.SetUp(44100);
    }
    clEngineHarness Engine{32};
};

TEST_F(Volume, TheLimitCapsTheVolume)
{
    Engine.dVolumeLimit = 0.0;
    Engine.SetVolume(6.0, false, true);
    bool bInvert = true;
    EXPECT_EQ(Engine.GetVolume(&bInvert), 0.0);
    EXPECT_FALSE(bInvert);
    for (uint32_t c = 0; c < clAurivaleEngine::kChannels; c++)
        EXPECT_NEAR(RampGain(Engine, c), 1.0, 1e-12) << c;
}

TEST_F(Volume, InversionNegatesTheGainWithoutLowerBound)
{
    Engine.SetVolume(-20.0, true, true);
    bool bInvert = false;
    EXPECT_EQ(Engine.GetVolume(&bInvert), -20.0);
    EXPECT_TRUE(bInvert);
    EXPECT_EQ(Engine.GetVolume(nullptr), -20.0);
    for (uint32_t c = 0; c < clAurivaleEngine::kChannels; c++)
        EXPECT_NEAR(RampGain(Engine, c), -0.1, 1e-12) << c;
    Engine.SetVolume(-140.0, false, false);
    EXPECT_EQ(Engine.GetVolume(nullptr), -140.0);
    EXPECT_NEAR(RampGain(Engine, 0), 1e-7, 1e-15);
}

TEST_F(Volume, OffStoresNothingAndTouchesNothing)
{
    Engine.SetVolume(-6.0, false, true);
    Engine.bVolumeControl = 0;
    const double dBefore = RampGain(Engine, 1);
    Engine.SetVolume(-20.0, true, true);
    bool bInvert = true;
    EXPECT_EQ(Engine.GetVolume(&bInvert), -6.0);
    EXPECT_FALSE(bInvert);
    EXPECT_EQ(RampGain(Engine, 1), dBefore);

    clEngineHarness Off(2);
    Off.bVolumeControl = 0;
    Off.SetVolume(-20.0, true, true);
    EXPECT_EQ(Off.GetVolume(&bInvert), 0.0);
    EXPECT_FALSE(bInvert);
}

TEST_F(Volume, SpeakerGainsApplyOnlyWhileSpeakerProcessingIsOn)
{
    Engine.bSpeakerDelay = 1;
    const double dGains[] = {0.0, 0.0, -6.0};
    Engine.SetChannelGains(dGains, 3);
    Engine.SetVolume(0.0, false, true);
    for (uint32_t c = 0; c < clAurivaleEngine::kChannels; c++)
        EXPECT_NEAR(RampGain(Engine, c), c == 2 ? std::pow(10.0, -0.3) : 1.0, 1e-12) << c;
    EXPECT_NEAR(RampGain(Engine, 2), 0.501, 0.001);
    // After a stop with speakers disabled, processing is off again and the volume re-applied.
    Engine.bSpeakerDelay = Engine.bSpeakers;
    Engine.SetVolume(Engine.GetVolume(nullptr), false, false);
    for (uint32_t c = 0; c < clAurivaleEngine::kChannels; c++)
        EXPECT_NEAR(RampGain(Engine, c), 1.0, 1e-12) << c;
}

TEST_F(Volume, ChannelGainsTakeAtMostThirtyTwoAndKeepTheInversion)
{
    std::vector<double> vecGains(40, -20.0);
    Engine.SetChannelGains(vecGains.data(), vecGains.size());
    for (uint32_t c = 0; c < clAurivaleEngine::kChannels; c++)
        EXPECT_NEAR(Engine.Speakers[c].dGain, 0.1, 1e-15) << c;
    const double dTwo[] = {0.0, -6.0};
    Engine.SetChannelGains(dTwo, 2);
    EXPECT_EQ(Engine.Speakers[0].dGain, 1.0);
    EXPECT_NEAR(Engine.Speakers[1].dGain, std::pow(10.0, -0.3), 1e-15);
    EXPECT_NEAR(Engine.Speakers[2].dGain, 0.1, 1e-15);

    Engine.SetVolume(-20.0, true, true);
    Engine.SetChannelGains(dTwo, 2);
    bool bInvert = false;
    EXPECT_EQ(Engine.GetVolume(&bInvert), -20.0);
    EXPECT_TRUE(bInvert) << "the window still shows the inversion";
    EXPECT_NEAR(RampGain(Engine, 0), -0.1, 1e-12);
}

TEST_F(Volume, ModulatorsFollowTheVolumeOnlyWithoutDirectSDM)
{
    clEngineHarness SDM(2);
    SDM.UseSource(Script());
    SDM.SetUp(2822400, true);
    const double dStart = ModulatorGain(SDM, 1);
    SDM.SetVolume(-20.0, false, true);
    EXPECT_NEAR(ModulatorGain(SDM, 1), dStart, 1e-6) << "direct SDM keeps the modulators' gain";
    EXPECT_NEAR(dStart, 0.7071067811865475, 1e-6);
    SDM.bDirectSDM = 0;
    SDM.SetVolume(-20.0, false, true);
    EXPECT_NEAR(ModulatorGain(SDM, 1), 0.1, 1e-6);
    SDM.SetVolume(-6.0, false, true);
    EXPECT_NEAR(ModulatorGain(SDM, 0), std::pow(10.0, -0.3), 1e-6);
}

TEST_F(Volume, AFreshSetUpRampsFromSilenceAfterTheLookAhead)
{
    Engine.SetVolume(-6.0, false, true);
    Engine.SetUp(44100);
    std::vector<double> vecOnes(4096, 1.0);
    Engine.LimiterRamp[0].Process(vecOnes.data(), 4096);
    for (int i = 0; i < 63; i++)
        ASSERT_EQ(vecOnes[i], 0.0) << i;
    EXPECT_NEAR(vecOnes.back(), std::pow(10.0, -0.3), 1e-12);
    // A rise, never beyond the volume.
    for (int i = 64; i < 4096; i++) {
        ASSERT_GE(vecOnes[i], vecOnes[i - 1] - 1e-15) << i;
        ASSERT_LE(vecOnes[i], std::pow(10.0, -0.3) + 1e-12) << i;
    }
    EXPECT_GT(vecOnes[200], 0.0);
}

TEST(VolumeThreads, GainsSetDuringSetUpsAreSerialised)
{
    // The engine thread's set-ups run under the engine mutex and re-apply the volume; the
    // dialog's gains and the window's volume arrive from another thread meanwhile.
    clEngineHarness Engine(2);
    Engine.UseSource(Script());
    Engine.lFilter = 0;
    std::atomic<bool> bRun{true};
    std::thread Setups([&] {
        for (int i = 0; i < 20; i++) {
            clSafeMutex Lock(Engine.Mutex);
            Engine.SetUp(44100);
        }
        bRun = false;
    });
    std::vector<double> vecGains(8, 0.0);
    int iCalls = 0;
    while (bRun.load() || iCalls < 10) {
        vecGains[iCalls % 8] = -double(iCalls % 12);
        Engine.SetChannelGains(vecGains.data(), vecGains.size());
        Engine.SetVolume(-double(iCalls % 30), (iCalls & 1) != 0, true);
        iCalls++;
    }
    Setups.join();
    EXPECT_GE(iCalls, 10);
}

} // namespace
