#pragma once
// The exception family: every failure in the player is reported by throwing
// one of these. Messages start with "Class::Operation(): " and a component
// that catches a failure from below puts its own prefix in front of it.
#include <cstdint>
#include <exception>
#include <string>

class clException : public std::exception {
public:
    explicit clException(const char *cpMessage);
    // Appends ": " and the C library's text for the errno-style code.
    clException(const char *cpMessage, int iErrorCode);
    clException(const clException &) = default;
    clException &operator=(const clException &) = default;
    ~clException() override;

    const char *what() const noexcept override;
    virtual void FormatErrno();

    int GetError() const { return iError; }

protected:
    struct NoFormat {};
    // Records the code without appending anything; the derived class formats.
    clException(const char *cpMessage, int iErrorCode, NoFormat);

    int32_t iError;
    std::string strMessage;
};

// Carries a system error code (errno-style here) and appends its system text.
class clWinException : public clException {
public:
    explicit clWinException(const char *cpMessage);
    // Appends ": " and the system text of the code when the system has one.
    clWinException(const char *cpMessage, int iErrorCode);
    clWinException(const clWinException &) = default;
    clWinException &operator=(const clWinException &) = default;
    ~clWinException() override;

    virtual void FormatError(int iErrorCode);
};

// One class per component; they add nothing but their type.
#define CL_DECLARE_EXCEPTION(Name, Base)                                                           \
    class Name : public Base {                                                                     \
    public:                                                                                        \
        using Base::Base;                                                                          \
    };

CL_DECLARE_EXCEPTION(clXString, clException)
CL_DECLARE_EXCEPTION(clXQueue, clException)
CL_DECLARE_EXCEPTION(clXThread, clWinException)
CL_DECLARE_EXCEPTION(clXThreadPool, clWinException)
CL_DECLARE_EXCEPTION(clXEnvironment, clWinException)
CL_DECLARE_EXCEPTION(clXXml, clException)
CL_DECLARE_EXCEPTION(clXFileIO, clWinException)
CL_DECLARE_EXCEPTION(clXDirTree, clException)
CL_DECLARE_EXCEPTION(clXSocket, clException)
CL_DECLARE_EXCEPTION(clXSocketError, clXSocket)
CL_DECLARE_EXCEPTION(clXSocketAddr, clException)
CL_DECLARE_EXCEPTION(clXDSD, clException)
CL_DECLARE_EXCEPTION(clXInterpolator, clException)
CL_DECLARE_EXCEPTION(clXFilter, clException)
CL_DECLARE_EXCEPTION(clXDither, clException)
CL_DECLARE_EXCEPTION(clXWave, clException)
CL_DECLARE_EXCEPTION(clXSourceDSD, clException)
CL_DECLARE_EXCEPTION(clXDSDIFF, clXSourceDSD)
CL_DECLARE_EXCEPTION(clXDSF, clXSourceDSD)
CL_DECLARE_EXCEPTION(clXID3tag, clException)
CL_DECLARE_EXCEPTION(clXStreamReader, clException)
CL_DECLARE_EXCEPTION(clXTransport, clWinException)
CL_DECLARE_EXCEPTION(clXReadFLAC, clXTransport)
CL_DECLARE_EXCEPTION(clXReadDSD, clXTransport)
CL_DECLARE_EXCEPTION(clXReadWAV, clXTransport)
CL_DECLARE_EXCEPTION(clXReadRAW, clXTransport)
CL_DECLARE_EXCEPTION(clXRipvane, clXTransport)
CL_DECLARE_EXCEPTION(clXMiniEngine, clException)
CL_DECLARE_EXCEPTION(clXNetMiniEngine, clXMiniEngine)
CL_DECLARE_EXCEPTION(clXWinMiniEngine8, clWinException)
CL_DECLARE_EXCEPTION(clXASIOMiniEngine, clWinException)
CL_DECLARE_EXCEPTION(clXAurivaleEngine, clException)

#undef CL_DECLARE_EXCEPTION

// Text of an errno-style code as the system gives it, or an empty string when
// the system has no text of its own for the code.
std::string clSystemErrorText(int iErrorCode);
