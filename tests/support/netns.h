#pragma once
// Private network namespaces for tests that need interfaces, multicast or
// name resolution: the body runs in a forked child that has a network of its
// own with only a loopback interface (up, with multicast, and the IPv4 and
// IPv6 multicast ranges routed to it). Nothing sent there can leave the
// machine, and a name lookup that falls through to DNS fails at once.
//
// Use:
//   const clPrivateNetwork Net = RunInPrivateNetwork([] { ... EXPECT_... });
//   if (!Net.bRan) GTEST_SKIP() << Net.strWhyNot;
//
// Failures of gtest assertions in the body are reported in the calling test
// with their file and line. A GTEST_SKIP in the body comes back as bRan false.
#include <functional>
#include <string>

struct clPrivateNetwork {
    // false: no namespace could be made here, or the body skipped.
    bool bRan = false;
    std::string strWhyNot;
};

clPrivateNetwork RunInPrivateNetwork(const std::function<void()> &fnBody);

// Runs a shell command (ip(8), for example) from inside the body; true when
// it exits with 0. Its output is discarded unless it fails.
bool RunNetworkCommand(const std::string &strCommand);
