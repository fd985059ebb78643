#pragma once
// An ALSA configuration of the test's own, named by ALSA_CONFIG_PATH before
// the process first reads ALSA's configuration: a "null" PCM named
// "aurivale_null", and a "file" PCM "aurivale_file" that writes what is
// played to a raw file in the test's folder (through the null PCM).
#include <cstdlib>
#include <string>

#include "tests/support/temp_dir.h"

class AlsaTestConfig {
public:
    AlsaTestConfig() : strConfig(Dir / "asound.conf"), strFile(Dir / "played.raw")
    {
        TempDir::WriteBytes(strConfig, "pcm.aurivale_null { type null }\n"
                                       "pcm.aurivale_file {\n"
                                       "  type file\n"
                                       "  slave.pcm \"aurivale_null\"\n"
                                       "  file \"" +
                                           strFile +
                                           "\"\n"
                                           "  format \"raw\"\n"
                                           "}\n");
        setenv("ALSA_CONFIG_PATH", strConfig.c_str(), 1);
    }
    ~AlsaTestConfig() { unsetenv("ALSA_CONFIG_PATH"); }
    AlsaTestConfig(const AlsaTestConfig &) = delete;
    AlsaTestConfig &operator=(const AlsaTestConfig &) = delete;

    // What the file PCM has written so far.
    std::string Played() const { return TempDir::ReadBytes(strFile); }
    const std::string &PlayedPath() const { return strFile; }

private:
    TempDir Dir;
    std::string strConfig;
    std::string strFile;
};
