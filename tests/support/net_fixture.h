#pragma once
// Fixtures of the network engine's tests: the test key, installed in a fresh
// application-data folder for one test; and a look into captured log lines.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <string>

#include "tests/support/log_capture.h"
#include "tests/support/temp_dir.h"

// The key the simulated endpoints of the tests share with the client.
inline const uint8_t *test_endpoint_key()
{
    static const uint8_t kKey[16] = {0x3c, 0x91, 0x07, 0xe4, 0x5a, 0xb2, 0x68, 0x1f,
                                     0xd3, 0x4e, 0x80, 0x2b, 0x96, 0x75, 0xc1, 0x0a};
    return kKey;
}

inline std::string test_endpoint_key_hex()
{
    return "3c9107e45ab2681fd34e802b9675c10a";
}

// Points $XDG_DATA_HOME at a fresh folder holding Aurivale/endpoint.key with
// the given content and mode (no file for a null content), for its lifetime.
class TestEndpointKey {
public:
    explicit TestEndpointKey(const char *cpContent = nullptr, mode_t Mode = 0600,
                             bool bDefault = true)
    {
        const char *cpOld = std::getenv("XDG_DATA_HOME");
        bHadOld = cpOld != nullptr;
        if (bHadOld) strOld = cpOld;
        setenv("XDG_DATA_HOME", Dir.Path().c_str(), 1);
        const std::string strFolder = Dir.Path() + "/Aurivale";
        mkdir(strFolder.c_str(), 0700);
        strPath = strFolder + "/endpoint.key";
        const std::string strContent =
            cpContent != nullptr ? cpContent : (bDefault ? test_endpoint_key_hex() + "\n" : "");
        if (cpContent != nullptr || bDefault) {
            std::ofstream(strPath) << strContent;
            chmod(strPath.c_str(), Mode);
        }
    }
    ~TestEndpointKey()
    {
        if (bHadOld)
            setenv("XDG_DATA_HOME", strOld.c_str(), 1);
        else
            unsetenv("XDG_DATA_HOME");
    }
    TestEndpointKey(const TestEndpointKey &) = delete;
    TestEndpointKey &operator=(const TestEndpointKey &) = delete;

    const std::string &Path() const { return strPath; }

private:
    TempDir Dir;
    std::string strPath;
    std::string strOld;
    bool bHadOld = false;
};

// How many captured lines carry the mark and contain the text.
inline int count_log_lines(const LogCapture &Log, char cMark, const std::string &strText)
{
    int iCount = 0;
    for (const LogCapture::Line &L : Log.Lines())
        if (L.cMark == cMark && L.strText.find(strText) != std::string::npos) iCount++;
    return iCount;
}

// Every captured line, for failure messages and for scans of the whole log.
inline std::string log_text(const LogCapture &Log)
{
    std::string strAll;
    for (const LogCapture::Line &L : Log.Lines())
        strAll += std::string(1, L.cMark) + " " + L.strText + "\n";
    return strAll;
}
