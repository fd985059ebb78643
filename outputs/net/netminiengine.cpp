// clNetMiniEngine: construction and destruction, the handshake key, and the
// operations that later layers of the engine fill in.
#include "outputs/net/netminiengine.h"

#include <cstring>
#include <stdexcept>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include "foundation/environment.h"
#include "foundation/fileio.h"
#include "foundation/log.h"
#include "outputs/net/net_test_hooks.h"

namespace {

// Atomic, so that a test can change the limit while another thread reads it.
std::atomic<uint32_t> g_uWaitLimitMs{10000};

int HexDigit(char c)
{
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

bool IsBlank(char c)
{
    return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f';
}

// 32 hexadecimal digits, white space around them allowed, into 16 bytes.
bool ParseKey(const char *cpText, size_t sizeText, uint8_t puKey[16])
{
    // Both loops stop where the bounds meet, so empty or all-blank text has length 0 and is
    // refused. Blanks between digits are not removed and fail as digits.
    size_t uStart = 0, uEnd = sizeText;
    while (uStart < uEnd && IsBlank(cpText[uStart]))
        uStart++;
    while (uEnd > uStart && IsBlank(cpText[uEnd - 1]))
        uEnd--;
    if (uEnd - uStart != 32) return false;
    for (size_t i = 0; i < 16; i++) {
        const int iHigh = HexDigit(cpText[uStart + 2 * i]);
        const int iLow = HexDigit(cpText[uStart + 2 * i + 1]);
        // HexDigit's -1 has to be caught before the shift below. A return from here can leave the
        // first bytes of puKey written, and ReadEndpointKey clears them.
        if (iHigh < 0 || iLow < 0) return false;
        // The first digit is the upper half: '3' and 'f' give 3 << 4 | 15, which is 0x3F.
        puKey[i] = static_cast<uint8_t>(iHigh << 4 | iLow);
    }
    return true;
}

} // namespace

void netminiengine_set_wait_limit(uint32_t uLimitMs)
{
    g_uWaitLimitMs.store(uLimitMs);
}

uint32_t netminiengine_wait_limit()
{
    return g_uWaitLimitMs.load();
}

clNetMiniEngine::clNetMiniEngine(clXmlElement *pNewSettings)
    : clMiniEngine(pNewSettings), uEndpointPeriod(100), uSendDoPPhase(0), pCipher(nullptr),
      pHash(nullptr), pRandom(nullptr), bStreamPCM(false), bStreamSDM(false), bIPv6(true),
      uSDMRemainderFrames(0), uSendSeenDiscard(0), uSendDropItems(0), bSendFadeIn(false),
      uSendFadePos(0)
{
    // The limit is copied into the socket here, so changing it later does not by itself alter this
    // time-out.
    sockControl.SetTimeout(netminiengine_wait_limit());
    pCipher = anubis_new(256);
    if (pCipher != nullptr) {
        uint8_t uKey[16];
        // Without a usable key the cipher is given up but construction goes on. Handshake sees the
        // null pointer and returns false before it reads or sends anything.
        if (ReadEndpointKey(uKey)) {
            anubis_keysetup(pCipher, uKey);
        } else {
            anubis_free(pCipher);
            pCipher = nullptr;
        }
        explicit_bzero(uKey, sizeof(uKey));
    }
    pHash = whirlpool_new();
    pRandom = cprng_new();
    // The destructor does not run for an object whose constructor throws, so the raw context
    // pointers are released by hand first. A null pRandom is no error here; Handshake refuses it
    // later.
    if (pRandom != nullptr && cprng_seed(pRandom) != 0) {
        ReleaseContexts();
        throw std::runtime_error("clNetMiniEngine::Init()");
    }
    pWinsock = std::make_unique<clWin32Socket>();
}

clNetMiniEngine::~clNetMiniEngine()
{
    try {
        // An exception that left the destructor would end the program, so both handlers stop it
        // here and the contexts below are still released.
        Uninitialize();
    } catch (const std::exception &e) {
        clString strLine("clNetMiniEngine::~clNetMiniEngine(): ");
        strLine += e.what();
        g_LogFile.Log('!', strLine.c_str());
    } catch (...) {
    }
    ReleaseContexts();
    pWinsock.reset();
    mapEndpoints.clear();
}

void clNetMiniEngine::ReleaseContexts()
{
    if (pRandom != nullptr) cprng_free(pRandom);
    whirlpool_free(pHash);
    anubis_free(pCipher);
    pRandom = nullptr;
    pHash = nullptr;
    pCipher = nullptr;
}

bool clNetMiniEngine::ReadEndpointKey(uint8_t puKey[16])
{
    // Serves as both result and log text: it stays null only when the key was read and parsed.
    const char *cpWhy = nullptr;
    // Room for the digits, white space around them, and one byte more to see
    // that a file is too long.
    char acText[256];
    size_t sizeText = 0;
    clString strPath;
    try {
        const clString strFolder = clEnvironment::AppDataFolder();
        // If the folder lookup throws, the path stays empty and the case is reported like a
        // missing file.
        if (!strFolder.IsEmpty()) strPath = strFolder + "/endpoint.key";
    } catch (const clException &) {
    }
    if (strPath.IsEmpty() || !clFileIO::Exists(strPath.c_str())) {
        cpWhy = "clNetMiniEngine::Init(): no endpoint key configured";
    } else {
        try {
            clFileIO File(strPath.c_str(), 0, 0);
            uint32_t uOwner = 0, uMode = 0;
            File.GetOwnerAndMode(uOwner, uMode);
            // Checked before any byte is read. Mode 0600 passes, while 0640 fails because the
            // group's read bit is set.
            if (!S_ISREG(uMode) || uOwner != static_cast<uint32_t>(geteuid()) ||
                (uMode & (S_IRWXG | S_IRWXO)) != 0) {
                cpWhy = "clNetMiniEngine::Init(): endpoint key file has unsafe permissions";
            } else {
                sizeText = static_cast<size_t>(File.Read(acText, sizeof(acText)));
                // A read that fills all 256 bytes may have cut a longer file, so it counts as
                // malformed; at most 255 bytes reach ParseKey.
                if (sizeText == sizeof(acText) || !ParseKey(acText, sizeText, puKey))
                    cpWhy = "clNetMiniEngine::Init(): endpoint key file is malformed";
            }
        } catch (const clException &) {
            cpWhy = "clNetMiniEngine::Init(): endpoint key file cannot be read";
        }
    }
    // Every path comes through here, so the key's text does not stay on the stack, whatever the
    // outcome.
    explicit_bzero(acText, sizeof(acText));
    if (cpWhy == nullptr) return true;
    explicit_bzero(puKey, 16);
    g_LogFile.Log('#', cpWhy);
    return false;
}

std::unique_ptr<clXmlElement> clNetMiniEngine::MakeRequest(const char *cpType,
                                                           clXmlElement **ppOperation)
{
    auto pRoot = std::make_unique<clXmlElement>("xml");
    auto *pOperation = new clXmlElement("operation");
    pRoot->AddElement(pOperation);
    pOperation->SetAttribute("type", cpType);
    // Gives the caller the inner element for adding further attributes. QueryDevices needs none
    // and passes null.
    if (ppOperation != nullptr) *ppOperation = pOperation;
    return pRoot;
}

void clNetMiniEngine::DeviceLookup()
{
    Disco();
}

void clNetMiniEngine::Uninitialize()
{
    try {
        try {
            // The control socket is closed whether or not Stop throws. The inner handler passes
            // the failure on to the outer one, which adds this method's name.
            Stop();
        } catch (...) {
            sockControl.Close();
            throw;
        }
        sockControl.Close();
    } catch (const clException &e) {
        throw clXNetMiniEngine(
            (std::string("clNetMiniEngine::Uninitialize(): ") + e.what()).c_str());
    }
}
