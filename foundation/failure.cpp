// The helpers of a failure being handled: its text and its log line.
#include "foundation/failure.h"

#include "foundation/log.h"

namespace {

constexpr const char *kUnknown = "unknown exception";

} // namespace

const char *FailureText(const std::exception *pFailure)
{
    return pFailure != nullptr ? pFailure->what() : kUnknown;
}

std::string CurrentFailureText()
{
    try {
        throw;
    } catch (const std::exception &Failure) {
        return Failure.what();
    } catch (...) {
        return kUnknown;
    }
}

void LogFailure(char cMark, const char *cpPrefix, const std::exception *pFailure)
{
    try {
        g_LogFile.Log(cMark, (std::string(cpPrefix) + FailureText(pFailure)).c_str());
    } catch (...) {
        // Out of memory for the line: the log stays without it.
    }
}

void LogCurrentFailure(char cMark, const char *cpPrefix)
{
    try {
        g_LogFile.Log(cMark, (std::string(cpPrefix) + CurrentFailureText()).c_str());
    } catch (...) {
    }
}
