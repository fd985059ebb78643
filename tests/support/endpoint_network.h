#pragma once
// A two-sided network for discovery tests, made inside RunInPrivateNetwork:
// a veth pair whose end "veth0" stays with the client and whose end "veth1"
// lives in a second network namespace that belongs to one thread of this
// process. Sockets that the endpoint side creates (through Run) live in that
// namespace, so the simulated endpoints answer from their own addresses
// exactly as boxes on a network do, and nothing leaves the two namespaces.
//
// Client side: veth0, 198.18.0.1/24 and 2001:db8::1/64, with the multicast
// ranges routed to it. Endpoint side: veth1, 198.18.0.2/24 and 2001:db8::2/64.
#include <arpa/inet.h>
#include <linux/if_ether.h>
#include <linux/if_packet.h>
#include <net/if.h>
#include <poll.h>
#include <sched.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/netns.h"

class EndpointNetwork {
public:
    static constexpr const char *kClientIPv4 = "198.18.0.1";
    static constexpr const char *kEndpointIPv4 = "198.18.0.2";
    static constexpr const char *kClientIPv6 = "2001:db8::1";
    static constexpr const char *kEndpointIPv6 = "2001:db8::2";

    // Throws std::runtime_error with the failing step.
    EndpointNetwork()
    {
        threadSide = std::thread([this] { SideLoop(); });
        {
            std::unique_lock<std::mutex> Lock(mtx);
            cv.wait(Lock, [this] { return bReady; });
        }
        try {
            if (!strWhyNot.empty()) throw std::runtime_error(strWhyNot);
            SetUp();
        } catch (...) {
            Quit();
            throw;
        }
    }
    ~EndpointNetwork() { Quit(); }
    EndpointNetwork(const EndpointNetwork &) = delete;
    EndpointNetwork &operator=(const EndpointNetwork &) = delete;

    // Runs the function on the endpoint side's thread and waits for it;
    // exceptions come back to the caller.
    void Run(const std::function<void()> &fnTask)
    {
        std::exception_ptr pError;
        std::atomic<bool> bDone{false};
        {
            std::lock_guard<std::mutex> Lock(mtx);
            fnPending = [&] {
                try {
                    fnTask();
                } catch (...) {
                    pError = std::current_exception();
                }
                bDone = true;
            };
        }
        cv.notify_all();
        std::unique_lock<std::mutex> Lock(mtx);
        cv.wait(Lock, [&] { return bDone.load(); });
        if (pError) std::rethrow_exception(pError);
    }

    static void Command(const std::string &strCommand)
    {
        if (!RunNetworkCommand(strCommand)) throw std::runtime_error("failed: " + strCommand);
    }

private:
    void SetUp()
    {
        Command("ip link add veth0 type veth peer name veth1");
        // A thread's id names its task, and so its namespace, like a process id.
        Command("ip link set veth1 netns " + std::to_string(tidSide));
        Command("ip link set veth0 up");
        Command("ip addr add 198.18.0.1/24 dev veth0");
        Command("ip -6 addr add 2001:db8::1/64 dev veth0 nodad");
        Command("ip route replace 224.0.0.0/4 dev veth0");
        Command("ip -6 route replace ff00::/8 dev veth0 metric 1");
        Run([] {
            Command("ip link set lo up");
            Command("ip link set veth1 up");
            Command("ip addr add 198.18.0.2/24 dev veth1");
            Command("ip -6 addr add 2001:db8::2/64 dev veth1 nodad");
        });
    }

    void Quit()
    {
        {
            std::lock_guard<std::mutex> Lock(mtx);
            bQuit = true;
        }
        cv.notify_all();
        if (threadSide.joinable()) threadSide.join();
    }

    void SideLoop()
    {
        {
            std::lock_guard<std::mutex> Lock(mtx);
            if (unshare(CLONE_NEWNET) != 0) strWhyNot = "unshare(CLONE_NEWNET) in a thread";
            tidSide = static_cast<long>(syscall(SYS_gettid));
            bReady = true;
        }
        cv.notify_all();
        std::unique_lock<std::mutex> Lock(mtx);
        for (;;) {
            cv.wait(Lock, [this] { return bQuit || fnPending; });
            if (fnPending) {
                std::function<void()> fnTask;
                fnTask.swap(fnPending);
                Lock.unlock();
                fnTask();
                Lock.lock();
                cv.notify_all();
                continue;
            }
            if (bQuit) return;
        }
    }

    std::thread threadSide;
    std::mutex mtx;
    std::condition_variable cv;
    bool bReady = false;
    bool bQuit = false;
    long tidSide = 0;
    std::string strWhyNot;
    std::function<void()> fnPending;
};

// Records the IPv6 UDP datagrams to one port that reach an interface, as the
// link carries them: also those the receiving kernel then drops (such as
// multicast of the reserved scope 0). Create it on the thread of the
// interface's namespace (EndpointNetwork::Run).
class PacketTap {
public:
    struct Datagram {
        std::string strDestination;
        std::string strPayload;
    };

    PacketTap(const char *cpInterface, int iPort) : iPort(iPort)
    {
        hPacket = socket(AF_PACKET, SOCK_DGRAM | SOCK_CLOEXEC, htons(ETH_P_IPV6));
        if (hPacket < 0) throw std::runtime_error("PacketTap: socket(AF_PACKET)");
        sockaddr_ll Link{};
        Link.sll_family = AF_PACKET;
        Link.sll_protocol = htons(ETH_P_IPV6);
        Link.sll_ifindex = static_cast<int>(if_nametoindex(cpInterface));
        if (bind(hPacket, reinterpret_cast<sockaddr *>(&Link), sizeof(Link)) != 0) {
            close(hPacket);
            throw std::runtime_error("PacketTap: bind()");
        }
        threadTap = std::thread([this] { Loop(); });
    }
    ~PacketTap()
    {
        bStop = true;
        threadTap.join();
        close(hPacket);
    }
    PacketTap(const PacketTap &) = delete;
    PacketTap &operator=(const PacketTap &) = delete;

    std::vector<Datagram> Datagrams()
    {
        std::lock_guard<std::mutex> Lock(mtx);
        return vecDatagrams;
    }

private:
    void Loop()
    {
        unsigned char acPacket[70000];
        while (!bStop) {
            pollfd Entry{hPacket, POLLIN, 0};
            if (poll(&Entry, 1, 20) <= 0) continue;
            const ssize_t s = recv(hPacket, acPacket, sizeof(acPacket), 0);
            // IPv6 header (40 bytes, next header UDP), then the UDP header (8 bytes).
            if (s < 48 || acPacket[6] != 17) continue;
            const int iDestPort = acPacket[42] << 8 | acPacket[43];
            if (iDestPort != iPort) continue;
            char acDest[INET6_ADDRSTRLEN] = {};
            inet_ntop(AF_INET6, acPacket + 24, acDest, sizeof(acDest));
            std::lock_guard<std::mutex> Lock(mtx);
            vecDatagrams.push_back({acDest, std::string(reinterpret_cast<char *>(acPacket) + 48,
                                                        static_cast<size_t>(s) - 48)});
        }
    }

    int iPort;
    int hPacket = -1;
    std::atomic<bool> bStop{false};
    std::thread threadTap;
    std::mutex mtx;
    std::vector<Datagram> vecDatagrams;
};

// Runs the body inside a private network with the veth pair; skips where
// namespaces or veth pairs cannot be made.
inline void OnEndpointNetwork(const std::function<void(EndpointNetwork &)> &fnBody)
{
    const clPrivateNetwork Net = RunInPrivateNetwork([&] {
        std::unique_ptr<EndpointNetwork> pNet;
        try {
            pNet = std::make_unique<EndpointNetwork>();
        } catch (const std::exception &e) {
            GTEST_SKIP() << "no veth pair here: " << e.what();
        }
        fnBody(*pNet);
    });
    if (!Net.bRan) GTEST_SKIP() << Net.strWhyNot;
}
