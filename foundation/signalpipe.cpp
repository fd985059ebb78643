// The termination self-pipe: the signal handlers and the draining of the pipe.
#include "foundation/signalpipe.h"

#include <atomic>
#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

#include "foundation/exception.h"

namespace {

// The write end the handlers use; -1 while no pipe exists.
std::atomic<int> g_iSignalWrite{-1};

void OnTermination(int iSignal)
{
    const int iSavedErrno = errno;
    const int iWrite = g_iSignalWrite.load();
    if (iWrite >= 0) {
        const unsigned char uByte = static_cast<unsigned char>(iSignal);
        // A full pipe already holds a pending request: the byte may be lost.
        [[maybe_unused]] const ssize_t iWritten = ::write(iWrite, &uByte, 1);
    }
    errno = iSavedErrno;
}

} // namespace

clSignalPipe::clSignalPipe()
{
    if (g_iSignalWrite.load() >= 0) throw clException("clSignalPipe::clSignalPipe(): in use");
    int aiPipe[2];
    if (::pipe2(aiPipe, O_CLOEXEC | O_NONBLOCK) != 0)
        throw clWinException("clSignalPipe::clSignalPipe(): pipe2()", errno);
    iRead = aiPipe[0];
    iWrite = aiPipe[1];
    g_iSignalWrite.store(iWrite);

    struct sigaction saNew {};
    saNew.sa_handler = OnTermination;
    sigemptyset(&saNew.sa_mask);
    // Interrupted calls of the program resume; the handler only writes a byte.
    saNew.sa_flags = SA_RESTART;
    if (::sigaction(SIGTERM, &saNew, &saOldTerm) != 0) {
        const int iError = errno;
        g_iSignalWrite.store(-1);
        ::close(iRead);
        ::close(iWrite);
        throw clWinException("clSignalPipe::clSignalPipe(): sigaction(SIGTERM)", iError);
    }
    if (::sigaction(SIGINT, &saNew, &saOldInt) != 0) {
        const int iError = errno;
        ::sigaction(SIGTERM, &saOldTerm, nullptr);
        g_iSignalWrite.store(-1);
        ::close(iRead);
        ::close(iWrite);
        throw clWinException("clSignalPipe::clSignalPipe(): sigaction(SIGINT)", iError);
    }
}

clSignalPipe::~clSignalPipe()
{
    ::sigaction(SIGINT, &saOldInt, nullptr);
    ::sigaction(SIGTERM, &saOldTerm, nullptr);
    g_iSignalWrite.store(-1);
    ::close(iRead);
    ::close(iWrite);
}

int clSignalPipe::Drain()
{
    int iLast = 0;
    unsigned char auBytes[64];
    for (;;) {
        const ssize_t iCount = ::read(iRead, auBytes, sizeof(auBytes));
        if (iCount > 0) {
            iLast = auBytes[iCount - 1];
            continue;
        }
        if (iCount < 0 && errno == EINTR) continue;
        // EAGAIN: nothing more is pending.
        return iLast;
    }
}
