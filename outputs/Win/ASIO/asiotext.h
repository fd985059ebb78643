#pragma once
// Log lines and number texts of the ASIO output (its own files only).
#include <cstdint>
#include <cstdio>
#include <string>

#include "foundation/log.h"

namespace asio_text {

inline void Log(char cLevel, const std::string &strLine)
{
    g_LogFile.Log(cLevel, strLine.c_str());
}

inline std::string Num(int64_t iValue)
{
    return std::to_string(iValue);
}

// A double as clString writes it ("%g").
inline std::string Real(double dValue)
{
    char acText[64];
    std::snprintf(acText, sizeof(acText), "%g", dValue);
    return acText;
}

} // namespace asio_text
