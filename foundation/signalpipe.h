#pragma once
// clSignalPipe: the termination requests SIGTERM and SIGINT turned into a
// readable descriptor (a self-pipe), so that an event loop handles a logout
// or a kill as an ordinary event instead of dying in the middle of its work.
#include <csignal>

class clSignalPipe {
public:
    // Makes the pipe (both ends close-on-exec and non-blocking) and installs
    // handlers for SIGTERM and SIGINT that write the signal's number into it
    // as one byte. Throws clWinException when the pipe or a handler cannot be
    // made (no handler is left installed then). One object per process at a
    // time: a second one throws clException.
    clSignalPipe();
    // Restores the handlers that were in place before and closes the pipe.
    ~clSignalPipe();
    clSignalPipe(const clSignalPipe &) = delete;
    clSignalPipe &operator=(const clSignalPipe &) = delete;

    // The read end: readable while a request is pending.
    int ReadDescriptor() const { return iRead; }
    // Takes every pending request without waiting; returns the number of the
    // last signal taken, 0 when none was pending.
    int Drain();

private:
    int iRead = -1;
    int iWrite = -1;
    struct sigaction saOldTerm {};
    struct sigaction saOldInt {};
};
