// The WASAPI output's device and format discovery on the scripted capture
// endpoint and on an ALSA plug-in PCM: output types and pair orders, the
// stored format records, dual wire, SDM switching, device lookup, failures
// with their texts, and that nothing of the layer stays alive.
#include "outputs/wasapi/winminiengine8.h"

#include <cerrno>
#include <gtest/gtest.h>
#include <string>
#include <vector>

#include "platform/wasapi/test_hooks.h"
#include "tests/support/alsa_config.h"
#include "tests/support/log_capture.h"

namespace {

// Every pair of the preference tables at the given rates and channels.
std::vector<clCaptureFormat> AllPairs(std::vector<uint32_t> vecRates, uint32_t uChannels)
{
    // Container bits come first, then valid bits. The 13 entries are the source of the format
    // counts that the tests below expect.
    const uint32_t aPairs[][2] = {{32, 32}, {32, 24}, {32, 22}, {32, 20}, {32, 18},
                                  {24, 24}, {24, 22}, {24, 20}, {24, 18}, {16, 16},
                                  {32, 16}, {24, 16}, {8, 8}};
    std::vector<clCaptureFormat> vecOut;
    // The rate runs fastest, so all rates of one pair stand together.
    for (const auto &Pair : aPairs)
        for (uint32_t uRate : vecRates)
            vecOut.push_back({Pair[0], Pair[1], uRate, uChannels});
    return vecOut;
}

class WasapiDiscovery : public ::testing::Test {
protected:
    // The reset comes first so that scripts and faults of an earlier test cannot leak in. The
    // capture endpoint stays visible; DeviceLookupListsTheDefaultAndTheEndpoints shows that a
    // second argument of true takes it off the list.
    void SetUp() override
    {
        wasapi_test_reset();
        wasapi_test_hide(true, false);
        Settings.SetAttribute("endpoint", "capture");
    }
    // Engines local to a test body are already destroyed here, so the count also covers what their
    // destructors release.
    void TearDown() override
    {
        wasapi_test_reset();
        EXPECT_EQ(wasapi_test_live_objects(), 0);
    }

    // As a member it outlives the engines that get its address. Attributes changed between two
    // Initialize calls reach the same engine through that pointer.
    clXmlElement Settings{"wasapi"};
};

TEST_F(WasapiDiscovery, FriendlyNameChoosesTheOutputTypeAndThePairOrder)
{
    struct Case {
        const char *cpName;
        int32_t iType;
        uint32_t uFirstContainer, uFirstValid;
    };
    // Speakers wins where both words occur, and the lower-case speakers falls back to type 0, so
    // the match depends on case.
    const Case aCases[] = {
        {"Big Speakers", 1, 32, 22}, {"Headphones", 2, 32, 22}, {"Speakers/Headphones", 1, 32, 22},
        {"SPDIF Out", 3, 32, 24},    {"S/PDIF", 3, 32, 24},     {"Digital Output", 3, 32, 24},
        {"speakers", 0, 32, 32},     {"Line Out", 0, 32, 32},
    };
    for (const Case &C : aCases) {
        SCOPED_TRACE(C.cpName);
        // The device accepts every pair at a single rate, so the first stored format reveals which
        // pair the engine tries first.
        wasapi_test_script_capture(C.cpName, AllPairs({44100}, 2), 30000, 100000);
        // A new engine for each case is needed, because an engine reads the endpoint name once.
        clWinMiniEngine8 Engine(&Settings);
        Engine.Initialize(clString(""), 2, 0);
        EXPECT_EQ(Engine.iOutputType, C.iType);
        EXPECT_EQ(Engine.strEndpointName, C.cpName);
        ASSERT_FALSE(Engine.vecDeviceFormats.empty());
        EXPECT_EQ(Engine.vecDeviceFormats[0].Format.wBitsPerSample, C.uFirstContainer);
        EXPECT_EQ(Engine.vecDeviceFormats[0].Samples.wValidBitsPerSample, C.uFirstValid);
        // The engine reports the valid bits of the first stored format, not the container size: 22
        // for a speaker, although the container has 32.
        EXPECT_EQ(Engine.uBits, C.uFirstValid);
        // The S/PDIF order never offers (32,32).
        EXPECT_EQ(Engine.vecDeviceFormats.size(), C.iType == 3 ? 12u : 13u);
    }
}

TEST_F(WasapiDiscovery, OneRateWithTwoFormatsIsListedOnceAndTheFormatsInOrder)
{
    LogCapture Log;
    // The script names the 24-bit container first, but the engine must store the 32-bit one first:
    // its own preference decides, not the device's order.
    wasapi_test_script_capture("Out", {{24, 24, 44100, 2}, {32, 24, 44100, 2}}, 30000, 100000);
    clWinMiniEngine8 Engine(&Settings);
    Engine.Initialize(clString(""), 2, 0);
    EXPECT_EQ(Engine.vecRates, (std::vector<int32_t>{44100}));
    ASSERT_EQ(Engine.vecDeviceFormats.size(), 2u);
    EXPECT_EQ(Engine.vecDeviceFormats[0].Format.wBitsPerSample, 32);
    EXPECT_EQ(Engine.vecDeviceFormats[1].Format.wBitsPerSample, 24);
    ASSERT_EQ(Engine.vecFormats.size(), 2u);
    EXPECT_FALSE(Engine.vecFormats[0].bSDM);
    EXPECT_EQ(Engine.vecFormats[0].uRate, 44100u);
    // These are the valid bits, 24 for both formats. The containers differ only in
    // vecDeviceFormats.
    EXPECT_EQ(Engine.vecFormats[0].uBits, 24u);
    EXPECT_EQ(Engine.vecFormats[0].uChannels, 2u);
    EXPECT_EQ(Engine.GetBits(), 24u);
    EXPECT_TRUE(Log.Has(' ', "Discover rates for 2 channels"));
    // The text reads rate/valid bits, with the container in brackets.
    EXPECT_TRUE(Log.Has(' ', "Format available: 44100/24 (32)"));
    EXPECT_TRUE(Log.Has(' ', "Format available: 44100/24 (24)"));
    EXPECT_TRUE(Log.Has(' ', "Currently using: 'Out'"));
    EXPECT_TRUE(Log.Has(' ', "Output type: Default"));
    EXPECT_TRUE(Log.Has(' ', "Format discovery complete"));

    // With (32,32) too the default order tries it first; S/PDIF never does.
    wasapi_test_script_capture("Out", {{24, 24, 44100, 2}, {32, 24, 44100, 2}, {32, 32, 44100, 2}},
                               30000, 100000);
    // The same engine discovers again and sees the new formats, so the lists are rebuilt and not
    // extended: three entries, not five.
    Engine.Initialize(clString(""), 2, 0);
    ASSERT_EQ(Engine.vecDeviceFormats.size(), 3u);
    EXPECT_EQ(Engine.vecDeviceFormats[0].Samples.wValidBitsPerSample, 32);
    EXPECT_EQ(Engine.uBits, 32u);
    wasapi_test_script_capture(
        "S/PDIF", {{24, 24, 44100, 2}, {32, 24, 44100, 2}, {32, 32, 44100, 2}}, 30000, 100000);
    // An engine enumerates once: a new one sees the new name.
    clWinMiniEngine8 Digital(&Settings);
    Digital.Initialize(clString(""), 2, 0);
    // The device accepts (32,32) as well, but the S/PDIF order does not ask for it, which leaves
    // two of the three formats.
    ASSERT_EQ(Digital.vecDeviceFormats.size(), 2u);
    EXPECT_EQ(Digital.vecDeviceFormats[0].Samples.wValidBitsPerSample, 24);
}

TEST_F(WasapiDiscovery, StoredRecordsCarryTheFieldsOfTheChannelCount)
{
    // Channel count, then the expected speaker mask. Each mask has as many bits set as there are
    // channels, 0x33 for instance four, except that 3 channels get no mask.
    const uint32_t aMasks[][2] = {{1, 0x4}, {2, 0x3}, {4, 0x33}, {6, 0x3F}, {8, 0xFF}, {3, 0}};
    for (const auto &Mask : aMasks) {
        SCOPED_TRACE(Mask[0]);
        // 20 valid bits in a 24-bit container keep the two fields distinguishable. The sizes below
        // must follow the container: 3 bytes per sample, so stereo has a block of 6 bytes and
        // 96000 * 6 = 576000 bytes per second.
        wasapi_test_script_capture("Out", {{24, 20, 96000, Mask[0]}}, 30000, 100000);
        clWinMiniEngine8 Engine(&Settings);
        Engine.Initialize(clString(""), Mask[0], 0);
        ASSERT_EQ(Engine.vecDeviceFormats.size(), 1u);
        const WAVEFORMATEXTENSIBLE &F = Engine.vecDeviceFormats[0];
        EXPECT_EQ(F.Format.wFormatTag, WAVE_FORMAT_EXTENSIBLE);
        EXPECT_EQ(F.Format.nChannels, Mask[0]);
        EXPECT_EQ(F.Format.nSamplesPerSec, 96000u);
        EXPECT_EQ(F.Format.nAvgBytesPerSec, 96000u * 3 * Mask[0]);
        EXPECT_EQ(F.Format.nBlockAlign, 3 * Mask[0]);
        EXPECT_EQ(F.Format.wBitsPerSample, 24);
        // The size of what WAVEFORMATEXTENSIBLE adds to WAVEFORMATEX: 40 - 18 = 22 bytes.
        EXPECT_EQ(F.Format.cbSize, 22);
        EXPECT_EQ(F.Samples.wValidBitsPerSample, 20);
        EXPECT_EQ(F.dwChannelMask, Mask[1]);
        EXPECT_TRUE(F.SubFormat == KSDATAFORMAT_SUBTYPE_PCM);
    }
}

TEST_F(WasapiDiscovery, RateFirstAcceptedByALaterPairIsAppended)
{
    wasapi_test_script_capture("Out", {{16, 16, 44100, 2}, {32, 32, 48000, 2}, {32, 32, 96000, 2}},
                               30000, 100000);
    clWinMiniEngine8 Engine(&Settings);
    Engine.Initialize(clString(""), 2, 0);
    // The pair (32,32) is tried first and brings 48000 and 96000. 44100 turns up later with
    // (16,16) and goes to the end, so the list is not sorted across pairs.
    EXPECT_EQ(Engine.vecRates, (std::vector<int32_t>{48000, 96000, 44100}));
    // A second Initialize gives the same lists.
    const std::vector<int32_t> vecFirst = Engine.vecRates;
    const size_t sizeFormats = Engine.vecDeviceFormats.size();
    Engine.Initialize(clString(""), 2, 0);
    EXPECT_EQ(Engine.vecRates, vecFirst);
    EXPECT_EQ(Engine.vecDeviceFormats.size(), sizeFormats);
    EXPECT_EQ(Engine.vecFormats.size(), sizeFormats);
    // The result is an index into the formats, or -1. The first argument is the index after which
    // the search begins: from -1 the rate 48000 is found at 0, from 0 there is no further one.
    EXPECT_EQ(Engine.FindFormat(-1, 44100), 2);
    EXPECT_EQ(Engine.FindFormat(-1, 48000), 0);
    EXPECT_EQ(Engine.FindFormat(0, 48000), -1);
    EXPECT_EQ(Engine.FindFormat(-1, 192000), -1);
    // SetSampleRate takes the bits of the first format at the device rate.
    Engine.SetSampleRate(44100);
    EXPECT_EQ(Engine.uBits, 16u);
    Engine.SetSampleRate(48000);
    EXPECT_EQ(Engine.uBits, 32u);
    // No format has this rate, and the bits still read 32 as after the call before.
    Engine.SetSampleRate(192000);
    EXPECT_EQ(Engine.uBits, 32u);
}

TEST_F(WasapiDiscovery, DualWireListsOutputRates)
{
    LogCapture Log;
    Settings.SetAttribute("dualwire", "1");
    // Dual wire spreads each output channel over two device channels at half the rate. For 2
    // output channels the device is asked for 4, so the last entry with 2 channels must not appear
    // in the lists.
    wasapi_test_script_capture("Out", {{32, 24, 96000, 4}, {32, 24, 192000, 4}, {32, 24, 96000, 2}},
                               30000, 100000);
    clWinMiniEngine8 Engine(&Settings);
    Engine.Initialize(clString(""), 2, 0);
    // Twice the device rates: 96000 is listed as 192000 and 192000 as 384000.
    EXPECT_EQ(Engine.vecRates, (std::vector<int32_t>{192000, 384000}));
    EXPECT_TRUE(Engine.IsRateSupported(384000));
    EXPECT_TRUE(Log.Has(' ', "Discover rates for 4 channels"));
    EXPECT_TRUE(Log.Has(' ', "Format available: 192000/24 (32)"));
    EXPECT_TRUE(Log.Has(' ', "Format available: 384000/24 (32)"));
    ASSERT_EQ(Engine.vecFormats.size(), 2u);
    EXPECT_EQ(Engine.vecFormats[1].uRate, 384000u);
    // The format list describes the output side, hence 2 channels although the device runs with 4.
    EXPECT_EQ(Engine.vecFormats[1].uChannels, 2u);
    Engine.SetSampleRate(384000);
    // Selecting an output rate halves it for the device: 384000 / 2 = 192000.
    EXPECT_EQ(Engine.uDeviceRate, 192000u);
    EXPECT_EQ(Engine.uBits, 24u);
}

TEST_F(WasapiDiscovery, SetSDMScalesTheRatesOnlyWithPacking)
{
    wasapi_test_script_capture("Out", {{32, 24, 176400, 2}, {32, 24, 44100, 2}}, 30000, 100000);
    clWinMiniEngine8 Plain(&Settings);
    Plain.Initialize(clString(""), 2, 0);
    // Without pack_sdm the request is refused. The return value is the mode now in force, and the
    // rates stay as they were.
    EXPECT_FALSE(Plain.SetSDM(true));
    EXPECT_FALSE(Plain.GetSDM());
    // Ascending although the script lists 176400 first: within one pair the engine's own rate
    // order counts.
    EXPECT_EQ(Plain.vecRates, (std::vector<int32_t>{44100, 176400}));

    // Set before the second engine is built; the first one has finished its checks by then.
    Settings.SetAttribute("pack_sdm", "1");
    clWinMiniEngine8 Packed(&Settings);
    Packed.Initialize(clString(""), 2, 0);
    EXPECT_TRUE(Packed.SetSDM(true));
    // Each packed sample carries 16 one-bit samples, so the rates grow by 16: 44100 becomes 705600
    // and 176400 becomes 2822400.
    EXPECT_EQ(Packed.vecRates, (std::vector<int32_t>{705600, 2822400}));
    EXPECT_TRUE(Packed.IsRateSupported(2822400));
    EXPECT_TRUE(Packed.SetSDM(true)); // no second scaling
    EXPECT_EQ(Packed.vecRates, (std::vector<int32_t>{705600, 2822400}));
    EXPECT_EQ(Packed.vecDeviceFormats.size(), 2u);
    EXPECT_FALSE(Packed.SetSDM(false));
    EXPECT_EQ(Packed.vecRates, (std::vector<int32_t>{44100, 176400}));

    // A reinitialisation in SDM mode comes back in SDM mode with 1-bit rates.
    ASSERT_TRUE(Packed.SetSDM(true));
    Packed.SetSampleRate(2822400);
    // Rediscovery starts again from device rates, so the scaling must be applied exactly once
    // more. A second one would turn 705600 into 11289600.
    Packed.Reinitialize();
    EXPECT_TRUE(Packed.GetSDM());
    EXPECT_EQ(Packed.GetSampleRate(), 2822400u);
    EXPECT_EQ(Packed.vecRates, (std::vector<int32_t>{705600, 2822400}));
}

TEST_F(WasapiDiscovery, DeviceLookupListsTheDefaultAndTheEndpoints)
{
    LogCapture Log;
    wasapi_test_hide(true, true);
    clWinMiniEngine8 Dialog;
    Dialog.DeviceLookup();
    EXPECT_EQ(Dialog.vecDevices, (std::vector<clString>{clString("Default endpoint")}));
    ASSERT_EQ(Dialog.mapDevices.size(), 1u);
    EXPECT_EQ(Dialog.mapDevices.begin()->first, "");
    EXPECT_EQ(Dialog.mapDevices.begin()->second, "Default endpoint");
    // Checked while the engine still exists: the lookup itself has to release what it opened,
    // without waiting for the destructor.
    EXPECT_EQ(wasapi_test_live_objects(), 0);

    wasapi_test_hide(true, false);
    // A second lookup on the same object replaces the lists, so the default entry does not appear
    // twice.
    Dialog.DeviceLookup();
    EXPECT_EQ(Dialog.vecDevices,
              (std::vector<clString>{clString("Default endpoint"), clString("Capture endpoint")}));
    EXPECT_EQ(Dialog.mapDevices.size(), 2u);
    EXPECT_EQ(Dialog.mapDevices[clString("capture")], "Capture endpoint");
    EXPECT_TRUE(Log.Has(' ', "Found WASAPI endpoint: 'Capture endpoint' (0)"));
    EXPECT_TRUE(Log.Has(' ', "WinMiniEngine8 uninitialized"));
    EXPECT_EQ(wasapi_test_live_objects(), 0);

    // Endpoints whose identifier or name cannot be read are left out silently.
    for (const char *cpMethod : {"IMMDevice::GetId", "IPropertyStore::GetValue",
                                 "IMMDevice::OpenPropertyStore", "IMMDeviceCollection::Item"}) {
        SCOPED_TRACE(cpMethod);
        // The fault is set anew for every method. The lookup must neither throw nor leak, and the
        // default entry has to survive.
        wasapi_test_fail(cpMethod, 1, HRESULT_FROM_ERRNO(EIO));
        Dialog.DeviceLookup();
        EXPECT_EQ(Dialog.vecDevices.size(), 1u);
        EXPECT_EQ(Dialog.mapDevices.size(), 1u);
        EXPECT_EQ(wasapi_test_live_objects(), 0);
    }
}

TEST_F(WasapiDiscovery, FailingCallsThrowTheirTextsWithTheSystemText)
{
    struct Case {
        const char *cpMethod;
        // GetDefaultAudioEndpoint is reached only when no endpoint is configured, so that case
        // runs without settings. The others name the capture endpoint and go through GetDevice.
        bool bSettings;
        const char *cpText;
    };
    const Case aCases[] = {
        {"CoCreateInstance", true,
         "clWinMiniEngine8::InitAudioBase(): CoCreateInstance(IMMDeviceEnumerator)"},
        {"IMMDeviceEnumerator::EnumAudioEndpoints", true,
         "clWinMiniEngine8::InitAudioBase(): IMMDeviceEnumerator::EnumAudioEndpoints()"},
        {"IMMDeviceCollection::GetCount", true,
         "clWinMiniEngine8::InitAudioBase(): IMMDeviceCollection::GetCount()"},
        {"IMMDeviceEnumerator::GetDevice", true,
         "clWinMiniEngine8::InitAudioBase(): IMMDeviceEnumerator::GetDevice()"},
        {"IMMDeviceEnumerator::GetDefaultAudioEndpoint", false,
         "clWinMiniEngine8::InitAudioBase(): IMMDeviceEnumerator::GetDefaultAudioEndpoint()"},
        {"IMMDevice::Activate", true,
         "clWinMiniEngine8::Initialize(): IMMDevice::Activate(IAudioClient)"},
    };
    for (const Case &C : aCases) {
        SCOPED_TRACE(C.cpMethod);
        clWinMiniEngine8 Engine(C.bSettings ? &Settings : nullptr);
        wasapi_test_fail(C.cpMethod, 1, HRESULT_FROM_ERRNO(EBUSY));
        try {
            Engine.Initialize(clString(""), 2, 0);
            // FAIL returns from the test, so an Initialize that does not throw ends the whole
            // loop.
            FAIL() << "no exception";
        } catch (const clXWinMiniEngine8 &e) {
            EXPECT_EQ(std::string(e.what()), std::string(C.cpText) + ": Device or resource busy");
            // The exception carries the errno value, not the HRESULT that wrapped it.
            EXPECT_EQ(e.GetError(), EBUSY);
        }
        // A failed Initialize may leave interfaces open, so they are released before the count is
        // taken.
        Engine.Uninitialize();
        EXPECT_EQ(wasapi_test_live_objects(), 0);
    }
}

TEST_F(WasapiDiscovery, AnOpeningThatFailedPastTheEnumeratorBlocksTheNextUntilReleased)
{
    clWinMiniEngine8 Engine(&Settings);
    Engine.Initialize(clString(""), 2, 0);
    wasapi_test_fail("IMMDeviceEnumerator::GetDevice", 1, HRESULT_FROM_ERRNO(ENODEV));
    // The failure comes after the enumerator has been created, so the engine keeps a half-open
    // state.
    EXPECT_THROW(Engine.InitAudioBase(false), clXWinMiniEngine8);
    try {
        // No new fault is set. The call is refused because of the state left behind, and as no
        // system call failed the error code is 0.
        Engine.InitAudioBase(false);
        FAIL() << "no exception";
    } catch (const clXWinMiniEngine8 &e) {
        EXPECT_STREQ(e.what(), "clWinMiniEngine::InitAudioBase(): multi-entry");
        EXPECT_EQ(e.GetError(), 0);
    }
    Engine.Uninitialize();
    EXPECT_EQ(wasapi_test_live_objects(), 0);
    // After the release the same engine can be opened again, so the block is not permanent.
    Engine.InitAudioBase(false);
    EXPECT_NE(Engine.pDevice, nullptr);
    Engine.Uninitialize();
}

TEST_F(WasapiDiscovery, BadSettingsAndNoFormats)
{
    LogCapture Log;
    wasapi_test_script_capture("Out", {}, 30000, 100000);
    clWinMiniEngine8 Engine(&Settings);
    // A device without formats is no exception: Initialize returns, logs an error and leaves the
    // rate list empty.
    Engine.Initialize(clString(""), 2, 0);
    EXPECT_TRUE(Engine.vecRates.empty());
    EXPECT_TRUE(Log.Has('#', "clWinMiniEngine8::Initialize: No rates available!"));
    EXPECT_EQ(wasapi_test_live_objects(), 0);

    // The attribute is read during Initialize, so the change affects the existing engine. The
    // conversion error reaches the caller as a clXString.
    Settings.SetAttribute("period_time", "ten");
    try {
        Engine.Initialize(clString(""), 2, 0);
        FAIL() << "no exception";
    } catch (const clXString &e) {
        EXPECT_STREQ(e.what(), "clString::ToInt(): not an integer");
    }
    Engine.Uninitialize();
    EXPECT_EQ(wasapi_test_live_objects(), 0);

    Settings.SetAttribute("period_time", "20");
    Engine.Initialize(clString(""), 2, 0);
    // The setting is in milliseconds, the field in units of 100 ns: 20 * 10000 = 200000.
    EXPECT_EQ(Engine.iPeriod, 200000);
    EXPECT_TRUE(Log.Has(' ', "Period time set"));
}

TEST_F(WasapiDiscovery, DefaultEndpointWithoutSettings)
{
    LogCapture Log;
    clWinMiniEngine8 Engine;
    // With no settings the period comes from the third argument: 4 ms are 40000 units of 100 ns.
    Engine.Initialize(clString(""), 2, 4);
    EXPECT_EQ(Engine.iPeriod, 40000);
    EXPECT_EQ(Engine.strEndpointName, "Default endpoint");
    EXPECT_EQ(Engine.iOutputType, 0);
    EXPECT_TRUE(Log.Has(' ', "Open default WASAPI audio endpoint"));
    EXPECT_TRUE(Log.Has(' ', "Currently using: 'Default endpoint'"));
    EXPECT_TRUE(Log.Has(' ', "Output type: Default"));
    // The built-in capture endpoint takes every pair at all 12 rates.
    EXPECT_EQ(Engine.vecRates.size(), 12u);
    EXPECT_EQ(Engine.vecDeviceFormats.size(), 13u * 12u);
    EXPECT_EQ(Engine.vecDeviceFormats[0].Samples.wValidBitsPerSample, 32);
}

TEST_F(WasapiDiscovery, AlsaPluginPcmByName)
{
    // Declared before the engine and therefore destroyed after it, so the configuration stays in
    // place for as long as the engine can use the PCM.
    AlsaTestConfig Config;
    LogCapture Log;
    Settings.SetAttribute("endpoint", "alsa:aurivale_null");
    clWinMiniEngine8 Engine(&Settings);
    Engine.Initialize(clString(""), 2, 0);
    EXPECT_TRUE(Log.Has(' ', "Open WASAPI endpoint GUID: alsa:aurivale_null"));
    // The null PCM takes every rate and resolves every container bit, so
    // (32,32), (24,24), (16,16) and (8,8) are its pairs.
    EXPECT_EQ(Engine.vecRates.size(), 12u);
    ASSERT_EQ(Engine.vecDeviceFormats.size(), 4u * 12u);
    const uint32_t aExpected[][2] = {{32, 32}, {24, 24}, {16, 16}, {8, 8}};
    // The formats are stored pair by pair with 12 rates each, so entries 0, 12, 24 and 36 are the
    // first of each pair.
    for (size_t i = 0; i < 4; i++) {
        EXPECT_EQ(Engine.vecDeviceFormats[i * 12].Format.wBitsPerSample, aExpected[i][0]);
        EXPECT_EQ(Engine.vecDeviceFormats[i * 12].Samples.wValidBitsPerSample, aExpected[i][1]);
    }
    // The PCM is released: nothing of the layer holds it.
    EXPECT_EQ(wasapi_test_live_objects(), 0);
    // Opening the PCM a second time shows that the first discovery left it usable.
    Engine.Initialize(clString(""), 2, 0);
    EXPECT_EQ(Engine.vecRates.size(), 12u);

    Settings.SetAttribute("endpoint", "alsa:aurivale_missing");
    try {
        Engine.Initialize(clString(""), 2, 0);
        FAIL() << "no exception";
    } catch (const clXWinMiniEngine8 &e) {
        // Only the beginning is compared, because the system text after the colon is not fixed by
        // this test.
        EXPECT_EQ(std::string(e.what()).rfind(
                      "clWinMiniEngine8::Initialize(): IMMDevice::Activate(IAudioClient): ", 0),
                  0u)
            << e.what();
    }
    Engine.Uninitialize();
}

} // namespace
