// The exception family: texts with error numbers and their system texts.
#include "foundation/exception.h"

#include <cstring>

namespace {

// The C library's text for a code; unknown codes get the library's generic
// "Unknown error N" text.
std::string ErrnoText(int iErrorCode)
{
    char szBuffer[256];
    szBuffer[0] = '\0';
#if defined(__GLIBC__) && defined(_GNU_SOURCE)
    const char *cpText = strerror_r(iErrorCode, szBuffer, sizeof(szBuffer));
    return cpText ? std::string(cpText) : std::string(szBuffer);
#else
    if (strerror_r(iErrorCode, szBuffer, sizeof(szBuffer)) != 0) szBuffer[0] = '\0';
    return std::string(szBuffer);
#endif
}

} // namespace

std::string clSystemErrorText(int iErrorCode)
{
#if defined(__GLIBC__) && (__GLIBC__ > 2 || (__GLIBC__ == 2 && __GLIBC_MINOR__ >= 32))
    // Only the codes the system names have a text of their own.
    if (strerrorname_np(iErrorCode) == nullptr) return std::string();
#endif
    return ErrnoText(iErrorCode);
}

clException::clException(const char *cpMessage) : iError(0), strMessage(cpMessage ? cpMessage : "")
{
}

clException::clException(const char *cpMessage, int iErrorCode)
    : iError(iErrorCode), strMessage(cpMessage ? cpMessage : "")
{
    FormatErrno();
}

clException::clException(const char *cpMessage, int iErrorCode, NoFormat)
    : iError(iErrorCode), strMessage(cpMessage ? cpMessage : "")
{
}

clException::~clException() = default;

const char *clException::what() const noexcept
{
    return strMessage.c_str();
}

void clException::FormatErrno()
{
    strMessage += ": ";
    strMessage += ErrnoText(iError);
}

clWinException::clWinException(const char *cpMessage) : clException(cpMessage) {}

clWinException::clWinException(const char *cpMessage, int iErrorCode)
    : clException(cpMessage, iErrorCode, NoFormat())
{
    FormatError(iErrorCode);
}

clWinException::~clWinException() = default;

void clWinException::FormatError(int iErrorCode)
{
    const std::string strText = clSystemErrorText(iErrorCode);
    if (strText.empty()) return;
    strMessage += ": ";
    strMessage += strText;
}
