#pragma once
// The forms of the engine's log lines that its families share.
#include <cstdio>
#include <string>

#include "foundation/log.h"

namespace engine_log {

// A message with the blank mark.
inline void LogInfo(const std::string &strText)
{
    g_LogFile.Log(' ', strText.c_str());
}

// A number as printf's "%g" writes it.
inline std::string FormatG(double dValue)
{
    char cBuffer[32];
    std::snprintf(cBuffer, sizeof(cBuffer), "%g", dValue);
    return cBuffer;
}

} // namespace engine_log
