// clNetMiniEngine's control conversation: Initialize and the formats, the PCM
// and SDM modes, Start and Stop, and the naming of an endpoint.
#include <netinet/in.h>
#include <string>

#include "foundation/log.h"
#include "outputs/net/net_test_hooks.h"
#include "outputs/net/netminiengine.h"

namespace {

// Connect limit for SetName alone; InitializeI connects with netminiengine_wait_limit() instead.
constexpr unsigned kNameConnectMs = 1000;
// Format limits beyond which an endpoint's format is not believed: the rate
// then sizes buffers of rate x 1.5 s x channels.
constexpr uint32_t kMinRate = 8000;
// Also keeps RebuildRates inside int32_t: the largest product is 49152000 x 16 x 2 = 1572864000,
// below 2147483647. Raising this limit means checking that cast again.
constexpr uint32_t kMaxRate = 49152000;
constexpr uint32_t kMaxBits = 32;
constexpr uint32_t kMaxChannels = 32;

std::string Text(uint64_t uValue)
{
    return std::to_string(uValue);
}

std::string WithPort(const clSocketAddr &Addr)
{
    clString strOut;
    Addr.AsStringWithPort(strOut);
    return strOut.c_str();
}

[[noreturn]] void Fail(const std::string &strText)
{
    throw clXNetMiniEngine(strText.c_str());
}

// An optional integer attribute: false when absent.
bool OptionalInt(clXmlElement &Element, const char *cpName, int32_t &iValue)
{
    // iValue keeps its old content when the attribute is absent, so the caller can tell "not
    // given" from a given 0.
    clString *pValue = nullptr;
    if (!Element.TryGetAttribute(&pValue, cpName) || pValue == nullptr) return false;
    iValue = pValue->ToInt();
    return true;
}

} // namespace

// One request and its answer, strictly in turn on the socket. A reply that reports failure becomes
// an exception reading cpWhat, a colon and the endpoint's own text, so callers go on only after
// success.
void clNetMiniEngine::Converse(clSocket &Socket, clXmlElement &Request, clXmlElement &Reply,
                               const char *cpWhat)
{
    SendRequest(Socket, Request);
    RecvResponse(Socket, Reply);
    clString strFailure;
    if (!ReplySucceeded(Reply, strFailure)) Fail(std::string(cpWhat) + ": " + strFailure.c_str());
}

// The base call comes first because it reads the settings and sets uDeviceChannels, which
// InitializeI sends to the endpoint. It stands outside the try, so its exceptions keep their own
// text. mutexObject is held throughout, which keeps SetName out; mutexEngine is taken inside it,
// in that order.
void clNetMiniEngine::Initialize(const clString &strNewDevice, uint32_t uNewChannels,
                                 uint32_t uNewPeriodTime)
{
    clSafeMutex Lock(mutexObject);
    clMiniEngine::Initialize(strNewDevice, uNewChannels, uNewPeriodTime);
    try {
        InitializeI(strNewDevice, uNewPeriodTime);
    } catch (const clException &e) {
        Fail(std::string("clNetMiniEngine::Initialize(): ") + e.what());
    }
}

// Clears the old formats, resolves the endpoint, connects, shakes hands, sends "initialize" and
// then "getformats", and publishes the result at the end. A failure on the way throws and leaves
// the format and rate lists empty, so a later Start finds no format.
void clNetMiniEngine::InitializeI(const clString &strNewDevice, uint32_t uNewPeriodTime)
{
    clString strName(strNewDevice);
    clString strEndpointDevice("hw:0");
    // A period of 1000 ms or more leaves uEndpointPeriod as it was. The "period_time" setting
    // below overrides either outcome.
    if (uNewPeriodTime < 1000) uEndpointPeriod = uNewPeriodTime;
    {
        // Held just for the clearing, not during the network conversation, so HasPCM and HasSDM
        // need not wait for the endpoint; meanwhile they see an empty format list.
        clSafeMutex Lock(mutexEngine);
        bStreamPCM = false;
        bStreamSDM = false;
        vecFormats.clear();
        vecRates.clear();
    }
    if (pSettings != nullptr) {
        clString *pValue = nullptr;
        if (pSettings->TryGetAttribute(&pValue, "address") && pValue != nullptr) strName = *pValue;
        if (pSettings->TryGetAttribute(&pValue, "device") && pValue != nullptr)
            strEndpointDevice = *pValue;
        if (pSettings->TryGetAttribute(&pValue, "period_time") && pValue != nullptr)
            uEndpointPeriod = pValue->ToUInt();
    }

    // The "address" setting, when present, has replaced the name passed in, so the lookup may use
    // a different name from the caller's.
    const auto It = mapEndpoints.find(strName);
    if (It == mapEndpoints.end()) Fail("adapter not found");
    spEndpoint = It->second;
    g_LogFile.Log('+', ("Connect to " + WithPort(*spEndpoint)).c_str());

    // Initialize can run again on the same object, so the previous connection is dropped before a
    // new socket is created.
    sockControl.Close();
    sockControl.Create(bIPv6 ? AF_INET6 : AF_INET, SOCK_STREAM, 0);
    sockControl.SetTimeout(netminiengine_wait_limit());
    if (!sockControl.Connect(*spEndpoint, netminiengine_wait_limit())) Fail("failed to connect");
    // Requests are small and each waits for its reply, so they should not be held back to be
    // merged with later data.
    sockControl.SetNagle(false);
    if (!sockControl.AddToQoSFlow(3)) g_LogFile.Log('?', "Network QoS functionality not available");
    if (!Handshake(sockControl)) Fail("initialization failed");

    {
        clXmlElement *pOperation = nullptr;
        auto pRequest = MakeRequest("initialize", &pOperation);
        pOperation->SetAttribute("device", strEndpointDevice.c_str());
        // uDeviceChannels counts wires: 2 engine channels in dual wire are requested as 4.
        pOperation->SetAttribute("channels", Text(uDeviceChannels).c_str());
        pOperation->SetAttribute("periodtime", Text(uEndpointPeriod).c_str());
        clXmlElement Reply;
        Converse(sockControl, *pRequest, Reply, "initialize");
    }

    auto pRequest = MakeRequest("getformats", nullptr);
    clXmlElement Reply;
    Converse(sockControl, *pRequest, Reply, "getformats");
    // Formats gather in a local list and replace the member in one step under the lock, so other
    // threads never see half a list.
    std::vector<clFormat> vecFound;
    // These flags hold for the endpoint as a whole: the last accepted format that carries the
    // attribute decides, and formats without it change nothing.
    bool bPCMStream = false, bSDMStream = false;
    uint32_t uLastBits = uBits;
    for (clXmlElement *pChild : Reply.GetElement("operation").listElements) {
        if (pChild->strName != "format") continue;
        clFormat Format;
        Format.uRate = pChild->GetAttribute("rate").ToUInt();
        Format.uBits = pChild->GetAttribute("bits").ToUInt();
        Format.uChannels = pChild->GetAttribute("channels").ToUInt();
        int32_t iValue = 0;
        // A format without "dsd" counts as PCM.
        Format.bSDM = OptionalInt(*pChild, "dsd", iValue) && iValue != 0;
        const std::string strFormat =
            Text(Format.uRate) + "/" + Text(Format.uBits) + "/" + Text(Format.uChannels);
        // The check precedes the reading of "pcm" and "sdm", so a skipped format has no say in the
        // stream flags or in uBits.
        if (Format.uRate < kMinRate || Format.uRate > kMaxRate || Format.uBits == 0 ||
            Format.uBits > kMaxBits || Format.uChannels == 0 || Format.uChannels > kMaxChannels) {
            g_LogFile.Log(
                '!', ("clNetMiniEngine::Initialize(): format out of range skipped: " + strFormat)
                         .c_str());
            continue;
        }
        if (OptionalInt(*pChild, "pcm", iValue)) bPCMStream = iValue != 0;
        if (OptionalInt(*pChild, "sdm", iValue)) bSDMStream = iValue != 0;
        vecFound.push_back(Format);
        g_LogFile.Log(
            ' ',
            ("Network format: " + strFormat + " " + (Format.bSDM ? "[dsd] " : "[pcm] ")).c_str());
        // The last PCM format listed sets uBits; with none, the earlier value stays.
        if (!Format.bSDM) uLastBits = Format.uBits;
    }
    clSafeMutex Lock(mutexEngine);
    vecFormats = vecFound;
    bStreamPCM = bPCMStream;
    bStreamSDM = bSDMStream;
    uBits = uLastBits;
    RebuildRates(bSDM.load());
}

// Turns endpoint formats into output rates; the caller holds mutexEngine. StartI does the reverse,
// so the factors here and there must stay in step. For DoP a PCM format of 176400 becomes 176400 x
// 16 = 2822400, and 5644800 in dual wire. Formats that differ just in bits or channels yield the
// same rate twice.
void clNetMiniEngine::RebuildRates(bool bForSDM)
{
    vecRates.clear();
    const bool bDoP = bForSDM && iPackSDM == 1;
    for (const clFormat &Format : vecFormats) {
        // DoP travels inside PCM words, so it draws on the PCM formats; native SDM alone uses the
        // 1-bit ones.
        if (Format.bSDM != (bForSDM && !bDoP)) continue;
        uint64_t uRate = Format.uRate;
        if (bDoP) uRate *= 16;
        if (bDualWire) uRate *= 2;
        vecRates.push_back(static_cast<int32_t>(uRate));
    }
}

bool clNetMiniEngine::HasPCM()
{
    clSafeMutex Lock(mutexEngine);
    for (const clFormat &Format : vecFormats)
        if (!Format.bSDM) return true;
    return false;
}

bool clNetMiniEngine::HasSDM()
{
    // With packing on, the answer is true whatever formats the endpoint reported; a missing rate
    // shows up later, in StartI.
    if (iPackSDM == 1) return true;
    clSafeMutex Lock(mutexEngine);
    // Without stream frames the pushes could not carry native DSD: PCM then.
    if (!bStreamSDM) return false;
    for (const clFormat &Format : vecFormats)
        if (Format.bSDM) return true;
    return false;
}

bool clNetMiniEngine::SetSDM(bool bWanted)
{
    // HasSDM takes mutexEngine itself, so it is asked before the lock below.
    if (!HasSDM()) return false;
    if (bWanted == bSDM.load()) return bWanted;
    clSafeMutex Lock(mutexEngine);
    // The rate list and the mode change under one lock, so a thread holding mutexEngine sees them
    // match.
    RebuildRates(bWanted);
    bSDM = bWanted;
    return bWanted;
}

// Rate and channels are in the endpoint's terms (uDeviceRate, uDeviceChannels). The first match
// wins, so among formats differing in bits alone the endpoint's order decides. The pointer goes
// into vecFormats and holds just until that list changes; the caller keeps mutexEngine.
const clMiniEngine::clFormat *clNetMiniEngine::FindFormat(bool bDSD, uint32_t uRate,
                                                          uint32_t uFormatChannels)
{
    for (const clFormat &Format : vecFormats)
        if (Format.bSDM == bDSD && Format.uRate == uRate && Format.uChannels == uFormatChannels)
            return &Format;
    return nullptr;
}

void clNetMiniEngine::Start()
{
    // Stop takes mutexEngine itself, so a running stream is ended before the lock below.
    if (IsActive()) Stop();
    g_LogFile.Log('+', "Network engine starting...");
    clSafeMutex Lock(mutexEngine);
    try {
        StartI();
    } catch (const clException &e) {
        Fail(std::string("clNetMiniEngine::Start(): ") + e.what());
    }
}

void clNetMiniEngine::StartI()
{
    const bool bSDMMode = bSDM.load();
    const bool bDSD = bSDMMode && iPackSDM != 1;
    // Undoes RebuildRates: a dual-wire output rate of 5644800 gives uDeviceRate 2822400, and
    // 2822400 / 16 = 176400 is the PCM rate to look up.
    const uint32_t uRate = bSDMMode && iPackSDM == 1 ? uDeviceRate / 16 : uDeviceRate;
    const clFormat *pFound = FindFormat(bDSD, uRate, uDeviceChannels);
    if (pFound == nullptr) {
        g_LogFile.Log('%', "Requested format not available!");
        Fail("Requested format not available!");
    }
    const clFormat Format = *pFound;

    clXmlElement *pOperation = nullptr;
    auto pRequest = MakeRequest("start", &pOperation);
    pOperation->SetAttribute("rate", Text(Format.uRate).c_str());
    pOperation->SetAttribute("bits", Text(Format.uBits).c_str());
    pOperation->SetAttribute("channels", Text(Format.uChannels).c_str());
    if (!bSDMMode && bStreamPCM) {
        pOperation->SetAttribute("stream", "pcm");
        g_LogFile.Log(' ', "Network PCM streaming");
    } else if (bSDMMode && bStreamSDM) {
        // "dsd" is native 1-bit data; the other two values go with DoP packing, told apart by the
        // wiring. If neither branch applies, the request carries no "stream" attribute.
        pOperation->SetAttribute("stream", iPackSDM != 1 ? "dsd" : (bDualWire ? "sdm2" : "sdm"));
        g_LogFile.Log(' ', "Network SDM streaming");
    }
    pOperation->SetAttribute("netbuftime", "1.0");
    clXmlElement Reply;
    Converse(sockControl, *pRequest, Reply, "start");

    // The range also keeps 1000 / uEndpointPeriod at 1 or more, so the division below never
    // divides by zero. Other periods leave the socket buffers alone.
    if (uEndpointPeriod >= 1 && uEndpointPeriod <= 999) {
        const uint32_t uPerSecond = Format.bSDM ? Format.uRate / 8 : Format.uRate;
        // Sizes the send buffer to about one period. At 44100 Hz, 2 channels and 100 ms: 44100 /
        // 10 = 4410 frames, x 2 x 4 = 35280 bytes, plus 4 when streaming. The inner division
        // rounds down, so 300 ms counts as a third of a second (14700 frames).
        const uint64_t uFrames = uPerSecond / (1000 / uEndpointPeriod);
        uint64_t uBytes = uFrames * Format.uChannels * (Format.bSDM ? 1 : 4);
        if (bStreamPCM || bStreamSDM) uBytes += 4;
        const auto iSendBuffer = static_cast<int32_t>(uBytes);
        const int32_t iReceiveBuffer = 65536;
        sockControl.SetOption(SOL_SOCKET, SO_SNDBUF, &iSendBuffer, sizeof(iSendBuffer));
        sockControl.SetOption(SOL_SOCKET, SO_RCVBUF, &iReceiveBuffer, sizeof(iReceiveBuffer));
    }
    vecSDMRemainder.clear();
    uSDMRemainderFrames = 0;
    // The FIFO becomes active after the endpoint has accepted the start; a refusal throws above
    // and leaves the engine inactive.
    clMiniEngine::Start();
    // The sending side's gate starts open, with nothing held or to drop.
    vecHeldWords.clear();
    // Adopting the current serial keeps a Discard made before this start from dropping blocks of
    // the new stream.
    uSendSeenDiscard = DiscardSerial();
    uSendDropItems = 0;
    bSendFadeIn = false;
    uSendFadePos = 0;
    g_LogFile.Log('+', ("Network engine started at: " + Text(GetSampleRate())).c_str());
}

void clNetMiniEngine::Stop()
{
    g_LogFile.Log('-', "Network engine stopping...");
    // A quick exit without the lock; StopI asks again once it holds it.
    if (!IsActive()) return;
    clSafeMutex Lock(mutexEngine);
    try {
        StopI();
    } catch (const clException &e) {
        Fail(std::string("clNetMiniEngine::Stop(): ") + e.what());
    }
}

void clNetMiniEngine::StopI()
{
    // Cleared before the activity check, so leftovers also go when a failed send has already ended
    // the stream.
    vecSDMRemainder.clear();
    uSDMRemainderFrames = 0;
    vecHeldWords.clear();
    // A send that failed while this Stop waited for the lock has ended the
    // stream part-way: the connection carries no more requests.
    if (!IsActive()) return;
    // Deactivating first makes a waiting push return false, and the engine counts as stopped even
    // if the conversation below throws.
    clMiniEngine::Stop();
    if (bStreamPCM || bStreamSDM) {
        // Stream data and requests share sockControl, so these four zero bytes must go out before
        // the "stop" request.
        const uint8_t uEndFrame[4] = {0, 0, 0, 0};
        SendAll(sockControl, uEndFrame, sizeof(uEndFrame));
    }
    auto pRequest = MakeRequest("stop", nullptr);
    clXmlElement Reply;
    Converse(sockControl, *pRequest, Reply, "stop");
    g_LogFile.Log('-', "Network engine stopped");
}

// Uses a connection of its own, so sockControl and a stream on it are not touched. Failures are
// logged and returned as false instead of thrown. Holding mutexObject makes it wait for a running
// Initialize, and the reverse.
bool clNetMiniEngine::SetName(std::shared_ptr<clSocketAddr> spAddr, const clString &strName)
{
    try {
        clSafeMutex Lock(mutexObject);
        const std::string strWhere = WithPort(*spAddr) + "/" + strName.c_str();
        g_LogFile.Log('+', ("Network set name " + strWhere).c_str());
        clSocket Socket;
        Socket.Create(bIPv6 ? AF_INET6 : AF_INET, SOCK_STREAM, 0);
        Socket.SetTimeout(netminiengine_wait_limit());
        if (!Socket.Connect(*spAddr, kNameConnectMs)) Fail("failed to connect");
        if (!Handshake(Socket)) Fail("initialization failed");
        Socket.SetNagle(false);
        clXmlElement *pOperation = nullptr;
        auto pRequest = MakeRequest("setname", &pOperation);
        pOperation->SetAttribute("name", strName.c_str());
        clXmlElement Reply;
        Converse(Socket, *pRequest, Reply, "setname");
        g_LogFile.Log('-', ("Network name set " + strWhere).c_str());
        return true;
    } catch (const std::exception &e) {
        g_LogFile.Log('!', (std::string("clNetMiniEngine::SetName(): ") + e.what()).c_str());
        return false;
    }
}
