#pragma once
// One network engine connected to a simulated endpoint on loopback, its
// endpoint map entry seeded instead of discovered (discovery has its own tests
// in a private network): for the tests and benchmarks of the control
// conversation and of the audio path.
#include <dirent.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <memory>
#include <string>

#include "outputs/net/netminiengine.h"
#include "tests/support/net_fixture.h"
#include "tests/support/sim_endpoint.h"

struct NetSession {
    TestEndpointKey Key;
    clXmlElement Settings{"network"};
    std::unique_ptr<SimEndpoint> pEndpoint;
    std::unique_ptr<clNetMiniEngine> pEngine;

    // strFormats: the "format" children of the "getformats" reply (empty: the
    // script answers it too); the script's fnReply answers every other request
    // (result 1 without it).
    explicit NetSession(const std::string &strFormats, SimEndpoint::Script Script = {})
    {
        auto fnOther = Script.fnReply;
        Script.fnReply = [strFormats, fnOther](const std::string &strType, clXmlElement &Op) {
            if (strType == "getformats" && !strFormats.empty())
                return SimEndpoint::Result("1", "", strFormats);
            return fnOther ? fnOther(strType, Op) : SimEndpoint::Result("1");
        };
        pEndpoint = std::make_unique<SimEndpoint>(test_endpoint_key(), Script);
        pEngine = std::make_unique<clNetMiniEngine>(&Settings);
        pEngine->bIPv6 = false;
        pEngine->mapEndpoints["sim"] =
            std::make_shared<clSocketAddrIPv4>("127.0.0.1", pEndpoint->Port());
    }
    ~NetSession()
    {
        pEngine.reset();
        pEndpoint->Stop();
    }

    clNetMiniEngine &Engine() { return *pEngine; }
    SimEndpoint &Endpoint() { return *pEndpoint; }

    // Initialize on the seeded endpoint.
    void Init(uint32_t uChannels = 2, uint32_t uPeriod = 0)
    {
        pEngine->Initialize("sim", uChannels, uPeriod);
    }
    // The mode, the rate and a buffer, then Start.
    void StartAt(bool bSDM, uint32_t uRate)
    {
        pEngine->SetSDM(bSDM);
        pEngine->SetSampleRate(uRate);
        pEngine->SetBufferTime(0.1);
        pEngine->Start();
    }
    // The last connection's record once it holds uRequests requests.
    SimEndpoint::Connection Last(size_t uRequests)
    {
        pEndpoint->WaitRequests(uRequests);
        return pEndpoint->Connections().back();
    }

    // The engine's end of the last connection, found by its local port; -1 if none.
    int ClientDescriptor()
    {
        const int iPort = pEndpoint->Connections().back().iPeerPort;
        DIR *pDir = opendir("/proc/self/fd");
        int hFound = -1;
        while (dirent *pEntry = readdir(pDir)) {
            const int hFD = std::atoi(pEntry->d_name);
            sockaddr_storage Addr{};
            socklen_t sizeAddr = sizeof(Addr);
            if (hFD <= 2 || getsockname(hFD, reinterpret_cast<sockaddr *>(&Addr), &sizeAddr) != 0)
                continue;
            if (Addr.ss_family == AF_INET &&
                ntohs(reinterpret_cast<sockaddr_in *>(&Addr)->sin_port) == iPort)
                hFound = hFD;
        }
        closedir(pDir);
        return hFound;
    }
};

// "format" children for the reply.
inline std::string NetFormat(uint32_t uRate, uint32_t uBits, uint32_t uChannels,
                             const std::string &strExtra = "")
{
    return "<format rate=\"" + std::to_string(uRate) + "\" bits=\"" + std::to_string(uBits) +
           "\" channels=\"" + std::to_string(uChannels) + "\"" +
           (strExtra.empty() ? "" : " " + strExtra) + "/>";
}
