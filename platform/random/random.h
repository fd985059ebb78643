#pragma once
// The entropy sources of the seeded random generator: the system's
// cryptographic random source (getrandom), the system time as a file time, the
// cursor position and the processor's time-stamp counter; and a test hook that
// replaces each of them with a scripted one.

#include <cstddef>
#include <cstdint>

// True when the cryptographic random source can be used (getrandom is not
// missing from the kernel). Sets nothing up: there is nothing to release.
bool random_source_open();

// Fills cbBytes bytes at pBytes from the cryptographic random source, looping
// over short returns and interruptions until all are written. False when the
// source fails; the bytes already written stay.
bool random_source_fill(void *pBytes, size_t cbBytes);

// The current system time in 100-ns units since 1601-01-01 UTC (a Windows file time).
uint64_t random_system_file_time();

// The cursor's screen position as two 32-bit coordinates; false when there is
// no cursor to ask (always, here: the player reads no pointer outside its window).
bool random_cursor_pos(int32_t *piX, int32_t *piY);

// The processor's time-stamp counter (rdtsc on x86-64; the monotonic clock in
// nanoseconds elsewhere).
uint64_t random_time_stamp_counter();

// For tests only: a scripted stand-in for every source above. While a script is
// installed, random_source_open() reports bAvailable, each random_source_fill()
// request (numbered from 1 since the script was installed) fails when its number
// is iFailRequest and otherwise writes the bytes uFillByte, uFillByte + 1, ...
// (counting on across requests), the clock reads uFileTime and the counter
// uTimeStampCounter, and the cursor reads (iCursorX, iCursorY) when bCursor is set.
struct clRandomTestScript {
    bool bAvailable = true;
    int iFailRequest = 0;
    uint8_t uFillByte = 0;
    uint64_t uFileTime = 0;
    uint64_t uTimeStampCounter = 0;
    bool bCursor = false;
    int32_t iCursorX = 0;
    int32_t iCursorY = 0;
};

// Installs a copy of the script (null: the real sources again) and restarts its
// request numbering. Not for concurrent use with the sources themselves.
void random_set_test_script(const clRandomTestScript *pScript);
