#pragma once
// A loopback client of the control server for tests. Its calls block (every
// wait bounded), so they run on a thread of their own while the test's thread
// runs the Qt event loop in which the server answers (ServeWhile).
//
//   ServeWhile([&] {
//       ControlClient Client;
//       ASSERT_TRUE(Client.Connect(AF_INET, iPort));
//       Client.Send("<Play/>\n");
//       EXPECT_EQ(Client.ReadLine(), "<?xml ...?><Play result=\"OK\"/>");
//   });
//
// Reply lines are read as the network endpoint client reads its endpoint's:
// wait within a limit until the whole line has come, then PeekRecvLine (or
// Recv up to the line feed for lines beyond SOCKETOP_LINE_MAX), so that no
// byte after the line end leaves the socket.
#include <sys/socket.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include <QCoreApplication>
#include <QEventLoop>

#include <gtest/gtest.h>

#include "foundation/socket.h"
#include "foundation/socketaddr.h"
#include "foundation/xml.h"

// Runs fnClient on a thread of its own while this thread runs the Qt event
// loop, until fnClient has returned (at most uLimitMs, then the test fails
// and the loop waits on for the client's own bounded waits to end).
inline void ServeWhile(const std::function<void()> &fnClient, unsigned uLimitMs = 60000)
{
    std::atomic<bool> bDone{false};
    std::thread Thread([&] {
        fnClient();
        bDone = true;
    });
    const auto tEnd = std::chrono::steady_clock::now() + std::chrono::milliseconds(uLimitMs);
    bool bLate = false;
    while (!bDone) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        if (!bLate && std::chrono::steady_clock::now() > tEnd) {
            ADD_FAILURE() << "ServeWhile: the client did not finish within " << uLimitMs << " ms";
            bLate = true;
        }
    }
    Thread.join();
    QCoreApplication::processEvents(QEventLoop::AllEvents);
}

// Runs the Qt event loop until the condition holds, at most uLimitMs; true
// when it held.
inline bool ServeUntil(const std::function<bool()> &fnDone, unsigned uLimitMs = 10000)
{
    const auto tEnd = std::chrono::steady_clock::now() + std::chrono::milliseconds(uLimitMs);
    while (!fnDone()) {
        if (std::chrono::steady_clock::now() > tEnd) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    }
    return true;
}

class ControlClient {
public:
    // Every wait of the client ends after this long.
    static constexpr unsigned kLimitMs = 10000;

    ControlClient() { Socket.SetTimeout(kLimitMs); }

    // Connects to the server on the loopback address of the family (AF_INET
    // or AF_INET6), or to cpHost. iReceiveBuffer > 0 sets SO_RCVBUF first (a
    // client that reads slowly). False when it failed or timed out.
    bool Connect(int iFamily, int iPort, const char *cpHost = nullptr, int iReceiveBuffer = 0)
    {
        try {
            Socket.Create(iFamily, SOCK_STREAM, 0);
            if (iReceiveBuffer > 0)
                Socket.SetOption(SOL_SOCKET, SO_RCVBUF, &iReceiveBuffer, sizeof(iReceiveBuffer));
            if (iFamily == AF_INET6)
                return Socket.Connect(clSocketAddrIPv6(cpHost ? cpHost : "::1", iPort), kLimitMs);
            return Socket.Connect(clSocketAddrIPv4(cpHost ? cpHost : "127.0.0.1", iPort), kLimitMs);
        } catch (const std::exception &) {
            return false;
        }
    }
    void Close() { Socket.Close(); }

    // Sends all bytes; false when the connection failed first.
    bool Send(const std::string &strBytes)
    {
        size_t sizeSent = 0;
        while (sizeSent < strBytes.size()) {
            if (!Socket.WaitWrite(kLimitMs)) return false;
            int iSent = -1;
            try {
                iSent = Socket.Send(strBytes.data() + sizeSent,
                                    static_cast<int>(strBytes.size() - sizeSent), 0);
            } catch (const std::exception &) {
                return false;
            }
            if (iSent <= 0) return false;
            sizeSent += static_cast<size_t>(iSent);
        }
        return true;
    }
    // Sends the bytes in pieces cut at the given offsets, pausing between
    // them so that the server reads each piece on its own.
    bool SendInPieces(const std::string &strBytes, const std::vector<size_t> &vecCuts,
                      unsigned uPauseMs = 50)
    {
        size_t sizeFrom = 0;
        for (size_t i = 0; i <= vecCuts.size(); i++) {
            const size_t sizeTo = i < vecCuts.size() ? vecCuts[i] : strBytes.size();
            if (!Send(strBytes.substr(sizeFrom, sizeTo - sizeFrom))) return false;
            sizeFrom = sizeTo;
            if (i < vecCuts.size())
                std::this_thread::sleep_for(std::chrono::milliseconds(uPauseMs));
        }
        return true;
    }

    // The next reply line without its line feed; empty when none came within
    // the limit or the connection ended (then Ended() tells which).
    std::string ReadLine(unsigned uLimitMs = kLimitMs)
    {
        bEnded = false;
        const auto tEnd = std::chrono::steady_clock::now() + std::chrono::milliseconds(uLimitMs);
        std::vector<char> vecPeek(4096);
        size_t sizeLine = 0;
        for (;;) {
            const auto tNow = std::chrono::steady_clock::now();
            if (tNow >= tEnd) return {};
            const auto uLeft = static_cast<unsigned>(
                std::chrono::duration_cast<std::chrono::milliseconds>(tEnd - tNow).count());
            bool bReadable = false;
            try {
                bReadable = Socket.WaitRead(uLeft);
            } catch (const std::exception &) {
                bEnded = true; // reset by the server
                return {};
            }
            if (!bReadable) return {};
            int iPeeked = 0;
            try {
                iPeeked = Socket.Recv(vecPeek.data(), static_cast<int>(vecPeek.size()),
                                      MSG_PEEK | MSG_DONTWAIT);
            } catch (const std::exception &) {
                iPeeked = 0; // reset by the server
            }
            if (iPeeked <= 0) {
                bEnded = true;
                return {};
            }
            const auto *cpEnd = static_cast<const char *>(
                std::memchr(vecPeek.data(), '\n', static_cast<size_t>(iPeeked)));
            if (cpEnd != nullptr) {
                sizeLine = static_cast<size_t>(cpEnd - vecPeek.data());
                break;
            }
            if (static_cast<size_t>(iPeeked) == vecPeek.size()) {
                vecPeek.resize(vecPeek.size() * 2);
                continue;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        if (sizeLine <= SOCKETOP_LINE_MAX) {
            clString strLine;
            Socket.PeekRecvLine(strLine);
            return std::string(strLine.c_str(), strLine.GetLength());
        }
        std::string strLine(sizeLine + 1, '\0');
        Socket.Recv(&strLine[0], static_cast<int>(sizeLine + 1), MSG_WAITALL);
        strLine.pop_back();
        return strLine;
    }
    // Whether the last ReadLine met the end of the connection.
    bool Ended() const { return bEnded; }

    // The next reply line parsed; false when none came or it did not parse.
    bool ReadReply(clXmlElement &Reply, unsigned uLimitMs = kLimitMs)
    {
        const std::string strLine = ReadLine(uLimitMs);
        if (strLine.empty()) return false;
        try {
            Reply.ParseString(clString(strLine.c_str()));
        } catch (const std::exception &) {
            return false;
        }
        return true;
    }

    // Exactly sizeBytes raw bytes; false when fewer came within the limit.
    bool ReadBytes(size_t sizeBytes, std::string &strOut)
    {
        strOut.assign(sizeBytes, '\0');
        if (sizeBytes == 0) return true;
        try {
            if (!Socket.WaitRead(kLimitMs)) return false;
            return Socket.Recv(&strOut[0], static_cast<int>(sizeBytes), MSG_WAITALL) ==
                   static_cast<int>(sizeBytes);
        } catch (const std::exception &) {
            return false;
        }
    }

    // Whether the server closes the connection within the limit, whatever
    // replies come first (they are read and dropped).
    bool ReadsEndOfFile(unsigned uLimitMs = kLimitMs)
    {
        const auto tEnd = std::chrono::steady_clock::now() + std::chrono::milliseconds(uLimitMs);
        char aBuffer[65536];
        for (;;) {
            const auto tNow = std::chrono::steady_clock::now();
            if (tNow >= tEnd) return false;
            const auto uLeft = static_cast<unsigned>(
                std::chrono::duration_cast<std::chrono::milliseconds>(tEnd - tNow).count());
            int iRead = -1;
            try {
                if (!Socket.WaitRead(uLeft)) return false;
                iRead = Socket.Recv(aBuffer, sizeof(aBuffer), MSG_DONTWAIT);
            } catch (const std::exception &) {
                return true; // reset by the server
            }
            if (iRead == 0) return true;
        }
    }

    // Whether nothing arrives within uMs.
    bool Silent(unsigned uMs)
    {
        try {
            return !Socket.WaitRead(uMs);
        } catch (const std::exception &) {
            return false;
        }
    }

    clSocket Socket;

private:
    bool bEnded = false;
};
