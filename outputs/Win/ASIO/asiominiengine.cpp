// clASIOMiniEngine: the ASIO driver's handling, formats, rates, channels and
// settings; the start, buffers and stop; the driver callbacks with the
// sample conversion.
#include "outputs/Win/ASIO/asiominiengine.h"

#include <cctype>
#include <cstdlib>
#include <cstring>
#include <string>

#include "foundation/environment.h"
#include "foundation/log.h"
#include "outputs/Win/ASIO/asiotext.h"
#include "outputs/Win/ASIO/mainwindow.h"
#include "platform/asio/asiodrivers.h"

// Finds the installed ASIO drivers, loads one and asks it for its formats, rates, channels and
// sample type, storing the answers in the engine's fields. Initialize runs that whole sequence,
// and Uninitialize or the destructor undoes it by stopping before the driver is released. SetSDM
// and SetSampleRate stop a running driver first, then change it and repeat the discovery, since
// the answers can differ with the mode. DSD is handled in two ways: natively, with the driver
// switched to its DSD format, or packed into PCM samples when iPackSDM is 1. The driver list is
// shared by the whole process.
std::atomic<clASIOMiniEngine *> g_pASIOEngine{nullptr};

// 32, 44.1 and 48 kHz, each times 1, 2, 4, 8, 16 and 32. DiscoverRates repeats the table's length
// as a number, so both must change together.
const uint32_t clASIOMiniEngine::auPCMRates[18] = {
    32000,  44100,  48000,  64000,  88200,  96000,  128000,  176400,  192000,
    256000, 352800, 384000, 512000, 705600, 768000, 1024000, 1411200, 1536000};
// The three base rates times 64 to 1024, plus 12 and 24 MHz. This length too is repeated in
// DiscoverRates.
const uint32_t clASIOMiniEngine::auDSDRates[17] = {
    2048000,  2822400,  3072000,  4096000,  5644800,  6144000,  8192000,  11289600, 12000000,
    12288000, 16384000, 22579200, 24000000, 24576000, 32768000, 45158400, 49152000};

using asio_text::Log;
using asio_text::Num;

namespace {

constexpr size_t kNameBytes = 128;

[[noreturn]] void Throw(const std::string &strText)
{
    throw clXASIOMiniEngine(strText.c_str());
}

// The process-wide driver list, made by the first user.
AsioDrivers &Drivers()
{
    // The loader's global asioDrivers is reused when it is already set, and filled otherwise, so
    // both sides work on the same list. Nothing here deletes it.
    static AsioDrivers *pDrivers =
        asioDrivers != nullptr ? asioDrivers : (asioDrivers = new AsioDrivers);
    return *pDrivers;
}

// A settings attribute; null when absent or empty.
const clString *Setting(clXmlElement *pElement, const char *cpName)
{
    clString *pValue = nullptr;
    if (!pElement->TryGetAttribute(&pValue, cpName) || pValue == nullptr || pValue->IsEmpty())
        return nullptr;
    return pValue;
}

// "ASIO_SDMDIV": the DSD buffer unit asked for in the environment, as a
// leading decimal integer; false when the variable is not set.
bool ReadSDMDivSetting(int32_t &iValue)
{
    // Text after the digits is ignored, so "8 x" gives 8. A text without digits gives 0 and still
    // returns true; Initialize then logs it as invalid and uses 8.
    if (!clEnvironment::Exists("ASIO_SDMDIV")) return false;
    const clString strValue = clEnvironment::GetValue("ASIO_SDMDIV");
    const char *cpText = strValue.c_str();
    while (*cpText == ' ' || *cpText == '\t')
        cpText++;
    int64_t iSign = 1;
    if (*cpText == '+' || *cpText == '-') iSign = (*cpText++ == '-') ? -1 : 1;
    int64_t iNumber = 0;
    while (std::isdigit(static_cast<unsigned char>(*cpText)) && iNumber < 1000000000)
        iNumber = iNumber * 10 + (*cpText++ - '0');
    iValue = static_cast<int32_t>(iSign * iNumber);
    return true;
}

} // namespace

// ---- construction ----

clASIOMiniEngine::clASIOMiniEngine() : clMiniEngine(nullptr)
{
    Construct();
}

clASIOMiniEngine::clASIOMiniEngine(clXmlElement *pNewSettings) : clMiniEngine(pNewSettings)
{
    Construct();
}

// Common to both constructors: puts the engine in the state without a driver, so that Stop and the
// destructor's checks find defined values.
void clASIOMiniEngine::Construct()
{
    bDriverLoaded = false;
    bBuffersCreated = false;
    bRunning = false;
    bOutputReady = false;
    bUseMap = false;
    // PCM is assumed until a driver answers otherwise.
    bHasPCM = true;
    bHasDSD = false;
    iDSDUnit = 8;
    iPeriodTime = 0;
    iInputChannels = iOutputChannels = 0;
    iBuffers = iBufferSize = 0;
    iInputLatency = iOutputLatency = 0;
    iDriverCount = 0;
    iFramesPlayed = 0;
    pDriverNames = nullptr;
    iDriverNames = 0;
    for (int32_t i = 0; i < 8; i++)
        iChannelMap[i] = i;
    // Each byte's value with its bits in reverse order, worked out once: 0x01 becomes 0x80 and
    // 0x06 becomes 0x60.
    for (int32_t b = 0; b < 256; b++) {
        unsigned char ucReversed = 0;
        for (int32_t bit = 0; bit < 8; bit++)
            if (b & (1 << bit)) ucReversed |= static_cast<unsigned char>(0x80 >> bit);
        ucBitReverse[b] = ucReversed;
    }
    std::memset(&asioDriverInfo, 0, sizeof(asioDriverInfo));
    std::memset(&asioCallbacks, 0, sizeof(asioCallbacks));
    std::memset(&asioTimeHost, 0, sizeof(asioTimeHost));
    iPullStatus = 3;
    bPauseStopWanted = false;
    bPauseQuit = false;
    iHeldSwitches = 0;
    bPauseStopped = false;
    iChannelOffset = 0;
    uDSDBytes = 0;
    uNER8Tail = 0;
}

clASIOMiniEngine::~clASIOMiniEngine()
{
    // Each step has its own try: no exception may leave a destructor, and a failing Stop must not
    // keep the driver from being released.
    try {
        Stop();
    } catch (...) {
    }
    try {
        if (bDriverLoaded) {
            // Cleared before the call, so an exception from ASIOExit cannot lead to a second exit.
            bDriverLoaded = false;
            ASIOExit();
        }
    } catch (...) {
    }
    FreeDriverNames();
    // The global is cleared only while it still names this engine; another engine's entry stays.
    // The exchange needs a variable because it writes the value it found there on failure.
    clASIOMiniEngine *pThis = this;
    g_pASIOEngine.compare_exchange_strong(pThis, nullptr);
    try {
        allocChannel.Free();
        allocPull.Free();
    } catch (...) {
    }
}

void clASIOMiniEngine::FreeDriverNames()
{
    // iDriverNames counts the allocated rows, while iDriverCount counts the names actually
    // delivered, so freeing must go by the first. Rows not yet allocated are null, which free
    // accepts.
    if (pDriverNames == nullptr) return;
    for (int32_t i = 0; i < iDriverNames; i++)
        std::free(pDriverNames[i]);
    std::free(pDriverNames);
    pDriverNames = nullptr;
    iDriverNames = 0;
}

void clASIOMiniEngine::LogError(const char *cpWhere, const char *cpWhat)
{
    Log('#', std::string(cpWhere) + ": " + cpWhat);
}

// ---- the driver list and the driver ----

void clASIOMiniEngine::DeviceLookup()
{
    AsioDrivers &drivers = Drivers();
    FreeDriverNames();
    iDriverCount = 0;
    const int32_t iDrivers = drivers.asioGetNumDev();
    // Having no driver at all is an error: the exception also leaves Initialize, before any
    // setting is read.
    if (iDrivers < 1) Throw("clASIOMiniEngine::DeviceLookup(): lDrvs < 0");
    // Zeroed pointers let FreeDriverNames clean up when a later row cannot be allocated.
    pDriverNames = static_cast<char **>(std::calloc(size_t(iDrivers), sizeof(char *)));
    if (pDriverNames == nullptr) Throw("clASIOMiniEngine::DeviceLookup(): malloc()");
    iDriverNames = iDrivers;
    for (int32_t i = 0; i < iDrivers; i++) {
        pDriverNames[i] = static_cast<char *>(std::calloc(1, kNameBytes));
        if (pDriverNames[i] == nullptr) {
            FreeDriverNames();
            Throw("clASIOMiniEngine::DeviceLookup(): malloc()");
        }
    }
    Log(' ', "ASIO drivers: " + Num(iDrivers));
    // The list may deliver fewer names than rows; a negative result counts as none.
    const int32_t iNames = drivers.getDriverNames(pDriverNames, iDrivers);
    iDriverCount = iNames < 0 ? 0 : iNames;
    vecDevices.clear();
    mapDevices.clear();
    // The empty name stands for the default device, for which Initialize takes the first driver
    // found unless the settings name one.
    mapDevices[clString()] = clString("Default");
    for (int32_t i = 0; i < iDriverCount; i++) {
        const clString strName(pDriverNames[i]);
        vecDevices.push_back(strName);
        mapDevices[strName] = strName;
        Log(' ', std::string("Found ASIO driver: '") + pDriverNames[i] + "' (" + Num(i) + ")");
    }
}

void clASIOMiniEngine::Initialize(const clString &strNewDevice, uint32_t uNewChannels,
                                  uint32_t uNewPeriodTime)
{
    // Copies: the base assigns strDevice, which the argument may be.
    const clString strWanted(strNewDevice);
    // The previous driver is stopped and released before the base takes the new values and another
    // driver is loaded.
    Uninitialize();
    clMiniEngine::Initialize(strWanted, uNewChannels, uNewPeriodTime);
    if (bDualWire) {
        Log('#', "Dual wire not supported for ASIO");
        bDualWire = false;
        // The channel count is set again now that the dual wire flag is off.
        SetChannels(uNewChannels);
    }
    DeviceLookup();
    iPeriodTime = static_cast<int32_t>(uNewPeriodTime);
    clString strName(strWanted);
    for (int32_t i = 0; i < 8; i++)
        iChannelMap[i] = i;
    iChannelOffset = 0;
    if (strName.IsEmpty()) {
        if (iDriverCount < 1) return;
        strName = pDriverNames[0];
    }
    // The settings element and the environment variable exclude each other: ASIO_SDMDIV is read
    // only when there are no settings. A "device" attribute wins over the name passed in.
    if (pSettings != nullptr) {
        if (const clString *pValue = Setting(pSettings, "device")) strName = *pValue;
        if (const clString *pValue = Setting(pSettings, "channel_offset"))
            iChannelOffset = pValue->ToInt();
        if (const clString *pValue = Setting(pSettings, "use_map"))
            if (pValue->ToInt() != 0) bUseMap = true;
        if (const clString *pValue = Setting(pSettings, "pdm_div")) {
            // 1 means the driver counts DSD buffers in bytes, 8 in bits, as SetSDM logs it.
            iDSDUnit = pValue->ToInt();
            if (iDSDUnit != 1 && iDSDUnit != 8) {
                Log('#', "clASIOMiniEngine::InitAudioBase(): invalid value for pdm_div");
                iDSDUnit = 8;
            }
        }
        for (clXmlElement *pRow : pSettings->listElements) {
            if (pRow == nullptr || pRow->strName != "channel") continue;
            const int32_t iSrc = pRow->GetAttribute("src").ToInt();
            const int32_t iDst = pRow->GetAttribute("dst").ToInt();
            // The source is the array index, hence the range check. A row with src 0 and dst 2
            // sets entry 0 to 2; sources without a row keep their own number.
            if (iSrc >= 0 && iSrc < 8) iChannelMap[iSrc] = iDst;
        }
        if (const clString *pValue = Setting(pSettings, "period_time")) {
            iPeriodTime = pValue->ToInt();
            Log(' ', "Period time set");
        } else {
            // With settings present the period passed by the caller is not used: without the
            // attribute, 0 stands for the default.
            iPeriodTime = 0;
            Log(' ', "Period time not set, using default");
        }
    } else {
        int32_t iValue = 0;
        if (ReadSDMDivSetting(iValue)) {
            iDSDUnit = iValue;
            if (iDSDUnit != 1 && iDSDUnit != 8) {
                Log('#', "clASIOMiniEngine::InitAudioBase(): invalid value for ASIO_SDMDIV");
                iDSDUnit = 8;
            }
        }
    }
    // A failed load is logged but does not throw. bDriverLoaded stays false, which makes
    // DiscoverRates and DiscoverFormats return at once, and the device list remains filled.
    if (!Drivers().loadDriver(strName.c_str())) {
        LogError("..\\Win\\ASIO\\ASIOMiniEngine", "AsioDrivers::loadDriver()");
        return;
    }
    // Set before ASIOInit, so a driver whose initialisation fails is still released by
    // Uninitialize or the destructor.
    bDriverLoaded = true;
    Log(' ', std::string("Loaded ASIO driver: ") + strName.c_str());
    std::memset(&asioDriverInfo, 0, sizeof(asioDriverInfo));
    // The host announces ASIO 2; on Windows sysRef carries the main window's handle.
    asioDriverInfo.asioVersion = 2;
    asioDriverInfo.sysRef = hMainWindow.load();
    const ASIOError iInit = ASIOInit(&asioDriverInfo);
    if (iInit != ASE_OK) {
        // Without settings a failed initialisation ends quietly here; with settings the caller
        // gets the driver's own message.
        if (pSettings == nullptr) return;
        asioDriverInfo.errorMessage[sizeof(asioDriverInfo.errorMessage) - 1] = '\0';
        Throw("clASIOMiniEngine::InitAudioBase(): ASIOInit(): (" + Num(iInit) + ") " +
              asioDriverInfo.errorMessage);
    }
    ASIOIoFormat fmt;
    std::memset(&fmt, 0, sizeof(fmt));
    fmt.FormatType = kASIODSDFormat;
    // ASIOFuture reports success as ASE_SUCCESS, a different value from the ASE_OK of the other
    // calls. A driver that does not know the selector fails the test and counts as one without
    // DSD.
    if (ASIOFuture(kAsioCanDoIoFormat, &fmt) == ASE_SUCCESS) {
        bHasDSD = true;
        Log(' ', "ASIO device supports DSD");
        fmt.FormatType = kASIOPCMFormat;
        bHasPCM = ASIOFuture(kAsioCanDoIoFormat, &fmt) == ASE_SUCCESS;
        if (bHasPCM) Log(' ', "ASIO device supports PCM");
    } else {
        bHasDSD = false;
    }
    // The driver's current format decides the starting mode; if it cannot tell, bSDM keeps its
    // value. A driver found in PCM can do PCM, whatever it answered above.
    if (ASIOFuture(kAsioGetIoFormat, &fmt) == ASE_SUCCESS) {
        if (fmt.FormatType == kASIODSDFormat) {
            bSDM = true;
            Log(' ', "ASIO default format is DSD");
        } else {
            bSDM = false;
            bHasPCM = true;
            Log(' ', "ASIO default format is PCM");
        }
    }
    // Also reads the channels and the sample type, through DiscoverChannels.
    DiscoverRates();
}

void clASIOMiniEngine::Uninitialize()
{
    Stop();
    if (bDriverLoaded) {
        bDriverLoaded = false;
        ASIOExit();
    }
    FreeDriverNames();
}

bool clASIOMiniEngine::HasPCM()
{
    return bHasPCM;
}

bool clASIOMiniEngine::HasSDM()
{
    // Packed DSD travels inside PCM samples, so the driver needs no DSD format of its own.
    return iPackSDM == 1 ? true : bHasDSD;
}

void clASIOMiniEngine::StopIfRunning()
{
    // The buffer switch reads the channel information and the mode: neither
    // may change under a running driver.
    if (bRunning || bBuffersCreated) Stop();
}

bool clASIOMiniEngine::SetSDM(bool bWanted)
{
    // Asking for the mode already set leaves a running driver undisturbed.
    if (bWanted == bSDM.load()) return bSDM;
    StopIfRunning();
    // The driver stays in PCM for packed DSD; only the flag changes, and with it the factor
    // DiscoverRates applies.
    if (iPackSDM == 1) {
        bSDM = bWanted;
        DiscoverRates();
        return bSDM;
    }
    ASIOIoFormat fmt;
    std::memset(&fmt, 0, sizeof(fmt));
    // The wanted mode differs from the current one here, so on failure the flag returns to the
    // mode that was in force. Callers learn the outcome from the returned value, not from an
    // exception.
    if (bWanted) {
        fmt.FormatType = kASIODSDFormat;
        if (ASIOFuture(kAsioSetIoFormat, &fmt) == ASE_SUCCESS) {
            bSDM = true;
            Log(' ', "ASIO format set to DSD");
        } else {
            bSDM = false;
            Log(' ', "ASIO failed to change format to DSD");
        }
        if (iDSDUnit == 1)
            Log(' ', "ASIO DSD buffer size is in bytes");
        else if (iDSDUnit == 8)
            Log(' ', "ASIO DSD buffer size is in bits");
        else
            Log(' ', "ASIO DSD buffer size is invalid (BUG!)");
    } else {
        fmt.FormatType = kASIOPCMFormat;
        if (ASIOFuture(kAsioSetIoFormat, &fmt) == ASE_SUCCESS) {
            bSDM = false;
            Log(' ', "ASIO format set to PCM");
        } else {
            bSDM = true;
            Log(' ', "ASIO failed to change format to PCM");
        }
    }
    // Each mode has its own rate table or factor, so the old list no longer holds.
    DiscoverRates();
    return bSDM;
}

void clASIOMiniEngine::SetSampleRate(uint32_t uRate)
{
    StopIfRunning();
    clMiniEngine::SetSampleRate(uRate);
    // A packed PCM sample carries 16 DSD bits: for 2822400 the driver is set to 176400, while the
    // base has been given the full DSD rate.
    const uint32_t uDriverRate = (bSDM && iPackSDM == 1) ? uRate / 16 : uRate;
    if (ASIOSetSampleRate(static_cast<double>(uDriverRate)) != ASE_OK)
        Throw("clASIOMiniEngine::SetSampleRate(): ASIOSetSampleRate()");
    // The sample type is read again because a driver may change it with the rate.
    DiscoverChannels();
}

int32_t clASIOMiniEngine::DiscoverRates()
{
    // Packed DSD asks for PCM rates, since that is what the driver runs at.
    const bool bNative = bSDM && iPackSDM != 1;
    const uint32_t *puTable = bNative ? auDSDRates : auPCMRates;
    const size_t sizeTable = bNative ? 17 : 18;
    const uint32_t uFactor = (bSDM && iPackSDM == 1) ? 16 : 1;
    // Without a driver the result is 0 and the previous list is left as it was.
    if (!bDriverLoaded) return 0;
    vecRates.clear();
    for (size_t i = 0; i < sizeTable; i++) {
        if (ASIOCanSampleRate(static_cast<double>(puTable[i])) != ASE_OK) continue;
        // The reverse of the division in SetSampleRate: an accepted 176400 is listed as 2822400
        // when packed. The largest product, 1536000 * 16 = 24576000, fits in 32 bits.
        vecRates.push_back(static_cast<int32_t>(puTable[i] * uFactor));
        Log(' ', "Rate available: " + Num(puTable[i]));
    }
    if (vecRates.empty()) Log('!', "ASIO: no sampling rates available");
    // Runs even when no rate was accepted, and throws if the driver does not answer.
    DiscoverChannels();
    return static_cast<int32_t>(vecRates.size());
}

int32_t clASIOMiniEngine::DiscoverChannels()
{
    if (ASIOGetChannels(&iInputChannels, &iOutputChannels) != ASE_OK)
        Throw("clASIOMiniEngine::DiscoverChannels(): ASIOGetChannels()");
    Log(' ', "ASIO channels: " + Num(iInputChannels) + " in / " + Num(iOutputChannels) + " out");
    // A negative count would make the array size below huge.
    const int32_t iOutputs = iOutputChannels < 0 ? 0 : iOutputChannels;
    pChannelInfos.reset(new ASIOChannelInfo[size_t(iOutputs)]);
    vecChannelNames.clear();
    for (int32_t i = 0; i < iOutputs; i++) {
        ASIOChannelInfo &info = pChannelInfos[size_t(i)];
        std::memset(&info, 0, sizeof(info));
        // ASIOGetChannelInfo takes the channel number and direction from the structure and fills
        // in the rest, so both must be set after the clearing.
        info.channel = i;
        info.isInput = ASIOFalse;
        if (ASIOGetChannelInfo(&info) != ASE_OK) {
            pChannelInfos.reset();
            Throw("clASIOMiniEngine::DiscoverChannels(): ASIOGetChannelInfo()");
        }
        info.name[sizeof(info.name) - 1] = '\0';
        vecChannelNames.push_back(clString(info.name));
        Log(' ', "ASIO output channel " + Num(i) + ": " + info.name);
        // The first output speaks for all of them; without outputs uBits keeps its value.
        if (i == 0) SetSampleType(info.type);
    }
    // The array is gone again after the call; the names, the counts and the bit depth remain.
    pChannelInfos.reset();
    return static_cast<int32_t>(vecChannelNames.size());
}

void clASIOMiniEngine::SetSampleType(ASIOSampleType iType)
{
    // LSB1 and MSB1 hold eight one-bit samples per byte and differ in bit order; NER8 uses a whole
    // byte for one sample, hence 8 bits. Any other type leaves uBits unchanged.
    if (bSDM && iPackSDM != 1) {
        const char *cpName = "unknown";
        if (iType == ASIOSTDSDInt8LSB1 || iType == ASIOSTDSDInt8MSB1) {
            uBits = 1;
            cpName = iType == ASIOSTDSDInt8LSB1 ? "LSB1" : "MSB1";
        } else if (iType == ASIOSTDSDInt8NER8) {
            uBits = 8;
            cpName = "NER8";
        }
        Log(' ', std::string("ASIO DSD format ") + cpName);
        return;
    }
    // uBits counts the significant bits, not the container: Int32LSB16 is a 32-bit word with 16
    // useful bits.
    switch (iType) {
    case ASIOSTInt16MSB:
    case ASIOSTInt32MSB16:
    case ASIOSTInt16LSB:
    case ASIOSTInt32LSB16:
        uBits = 16;
        break;
    case ASIOSTInt32MSB18:
    case ASIOSTInt32LSB18:
        uBits = 18;
        break;
    case ASIOSTInt32MSB20:
    case ASIOSTInt32LSB20:
        uBits = 20;
        break;
    case ASIOSTInt24MSB:
    // A 32-bit float has 24 significant bits, so it ranks with the 24-bit integers.
    case ASIOSTFloat32MSB:
    case ASIOSTInt32MSB24:
    case ASIOSTInt24LSB:
    case ASIOSTFloat32LSB:
    case ASIOSTInt32LSB24:
        uBits = 24;
        break;
    case ASIOSTInt32MSB:
    case ASIOSTFloat64MSB:
    case ASIOSTInt32LSB:
    case ASIOSTFloat64LSB:
        uBits = 32;
        break;
    // A type not listed keeps the previous bit depth, which the log line then shows.
    default:
        break;
    }
    Log(' ', "ASIO SampleFormat " + Num(iType) + ", " + Num(uBits) + "-bit");
}

// Switches the driver to PCM and then to DSD, because ASIOCanSampleRate answers for the format in
// force, and asks for PCM again at the end.
void clASIOMiniEngine::DiscoverFormats()
{
    if (!bDriverLoaded) return;
    vecFormats.clear();
    ASIOIoFormat fmt;
    auto AddPCM = [this] {
        for (uint32_t uRate : auPCMRates) {
            if (ASIOCanSampleRate(static_cast<double>(uRate)) != ASE_OK) continue;
            // Bit depth and channels are the engine's current values; they are not asked for again
            // at each rate.
            vecFormats.push_back({false, uRate, uBits, uChannels});
            Log(' ', "ASIO PCM format available: " + Num(uRate) + "/" + Num(uBits) + "/" +
                         Num(uChannels));
        }
    };
    std::memset(&fmt, 0, sizeof(fmt));
    fmt.FormatType = kASIOPCMFormat;
    if (ASIOFuture(kAsioSetIoFormat, &fmt) == ASE_SUCCESS) AddPCM();
    std::memset(&fmt, 0, sizeof(fmt));
    fmt.FormatType = kASIODSDFormat;
    if (ASIOFuture(kAsioSetIoFormat, &fmt) == ASE_SUCCESS) {
        for (uint32_t uRate : auDSDRates) {
            if (ASIOCanSampleRate(static_cast<double>(uRate)) != ASE_OK) continue;
            vecFormats.push_back({true, uRate, 1, uChannels});
            Log(' ', "ASIO DSD format available: " + Num(uRate) + "/1/" + Num(uChannels));
        }
    }
    std::memset(&fmt, 0, sizeof(fmt));
    fmt.FormatType = kASIOPCMFormat;
    ASIOFuture(kAsioSetIoFormat, &fmt);
    // Reached when the driver refuses both formats, or accepts no rate in them; the PCM rates are
    // then tried without relying on a format switch.
    if (vecFormats.empty()) {
        Log(' ', "ASIO format selector not supported, assuming PCM");
        AddPCM();
    }
}
