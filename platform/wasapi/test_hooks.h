#pragma once
// Hooks into the WASAPI-shaped layer for tests (the player never calls
// them): hide endpoints, script the capture endpoint, make a method fail on
// its n-th call, and count the layer's live objects. Process-wide.
#include <chrono>
#include <cstdint>
#include <vector>

#include "platform/wasapi/wasapi.h"

// One format the scripted capture endpoint takes.
struct clCaptureFormat {
    uint32_t uContainer; // wBitsPerSample
    uint32_t uValid;     // wValidBitsPerSample
    uint32_t uRate;
    uint32_t uChannels;
};

// Every hook back to its start: nothing hidden, the capture endpoint with
// its built-in name, formats and periods, no failure armed; and the capture
// endpoint's in-memory record switched on (the process starts without it).
void wasapi_test_reset();
// Leaves the ALSA cards and/or the capture endpoint out of the enumeration,
// the default endpoint and GetDevice.
void wasapi_test_hide(bool bAlsaCards, bool bCapture);
// The capture endpoint's friendly name, the exact set of formats it takes
// and its periods (100-ns units).
void wasapi_test_script_capture(const char *cpName, const std::vector<clCaptureFormat> &vecAccepted,
                                REFERENCE_TIME iMinimumPeriod, REFERENCE_TIME iDefaultPeriod);
// The uNth call (1 = the next one) of the method from now on returns hr
// without doing anything. Methods are named "Interface::Method" (for example
// "IMMDevice::GetId"), or "CoCreateInstance". A later arming of the same
// method replaces this one.
void wasapi_test_fail(const char *cpMethod, uint32_t uNth, HRESULT hr);
// Objects of the layer not yet destroyed (events included).
long wasapi_test_live_objects();

// The capture endpoint's streaming side.

// One buffer the capture endpoint was given: its frames, the release flags
// and the bytes (zeros when released silent).
struct clCaptureBuffer {
    uint32_t uFrames;
    uint32_t uFlags;
    std::vector<uint8_t> vecBytes;
    // When it was released: the endpoint plays it from then on, for a period.
    std::chrono::steady_clock::time_point tpReleased;
};
// The clock: false (the default) signals every period on the monotonic
// clock; true signals only on wasapi_test_capture_step, and a wait on it
// times out only while stalled or after 10 s without a step (the time
// between steps is no device time).
void wasapi_test_capture_manual_clock(bool bManual);
// Manual clock of the running stream (between IAudioClient::Start and
// Stop): signals one period and waits up to uTimeoutMs for its buffer to be
// released; false when none came, or at once when no stream runs or the
// clock is stalled. A period a step gave up on is waited for by the next
// step instead of signalled again, so every true is one more period played.
bool wasapi_test_capture_step(uint32_t uTimeoutMs);
// Whether a capture stream runs (between IAudioClient::Start and Stop): its
// clock thread exists only then.
bool wasapi_test_capture_running();
// While stalled the clock signals nothing (either clock).
void wasapi_test_capture_stall(bool bStalled);
// Initialize of the capture stream fails with EIO for these formats.
void wasapi_test_capture_fail_initialize(const std::vector<clCaptureFormat> &vecFormats);
// What the capture endpoint recorded since the last clear, in order, and
// the format its last stream was initialised with.
std::vector<clCaptureBuffer> wasapi_test_capture_record();
WAVEFORMATEXTENSIBLE wasapi_test_capture_format();
void wasapi_test_capture_clear();
// What was recorded since the last clear or take, handed over and cleared at once (a long
// run checks its recording piece by piece).
std::vector<clCaptureBuffer> wasapi_test_capture_take();
// Whether released buffers are kept in the record (off until the first
// wasapi_test_reset, on after each; a benchmark turns it off so that memory
// does not grow).
void wasapi_test_capture_recording(bool bRecord);
