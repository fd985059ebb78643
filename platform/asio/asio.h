#pragma once
// The ASIO host layer: the types, constants and host calls through which the
// ASIO output reaches the one loaded driver of the process, and the
// multimedia timer calls the output makes around playback.
#include <cstdint>

using ASIOError = int32_t;
using ASIOBool = int32_t;
using ASIOSampleRate = double;
using ASIOSampleType = int32_t;
using ASIOIoFormatType = int32_t;

constexpr ASIOBool ASIOFalse = 0;
constexpr ASIOBool ASIOTrue = 1;

// Results. ASE_SUCCESS is the answer of ASIOFuture for a selector it served.
constexpr ASIOError ASE_OK = 0;
constexpr ASIOError ASE_SUCCESS = 0x3f4847a0;
constexpr ASIOError ASE_NotPresent = -1000;
constexpr ASIOError ASE_HWMalfunction = -999;
constexpr ASIOError ASE_InvalidParameter = -998;
constexpr ASIOError ASE_InvalidMode = -997;
constexpr ASIOError ASE_SPNotAdvancing = -996;
constexpr ASIOError ASE_NoClock = -995;
constexpr ASIOError ASE_NoMemory = -994;

// Sample types of a channel. PCM: integers and floats, MSB big-endian and
// LSB little-endian; the Int32xxNN forms carry NN significant bits in a
// 32-bit word. DSD: 8 one-bit samples per byte, the earliest in bit 0 (LSB1)
// or bit 7 (MSB1); NER8 one byte per one-bit sample.
enum : ASIOSampleType {
    ASIOSTInt16MSB = 0,
    ASIOSTInt24MSB = 1,
    ASIOSTInt32MSB = 2,
    ASIOSTFloat32MSB = 3,
    ASIOSTFloat64MSB = 4,
    ASIOSTInt32MSB16 = 8,
    ASIOSTInt32MSB18 = 9,
    ASIOSTInt32MSB20 = 10,
    ASIOSTInt32MSB24 = 11,
    ASIOSTInt16LSB = 16,
    ASIOSTInt24LSB = 17,
    ASIOSTInt32LSB = 18,
    ASIOSTFloat32LSB = 19,
    ASIOSTFloat64LSB = 20,
    ASIOSTInt32LSB16 = 24,
    ASIOSTInt32LSB18 = 25,
    ASIOSTInt32LSB20 = 26,
    ASIOSTInt32LSB24 = 27,
    ASIOSTDSDInt8LSB1 = 32,
    ASIOSTDSDInt8MSB1 = 33,
    ASIOSTDSDInt8NER8 = 40
};

// Stream formats of ASIOIoFormat.
constexpr ASIOIoFormatType kASIOPCMFormat = 0;
constexpr ASIOIoFormatType kASIODSDFormat = 1;

// Selectors of the driver's asioMessage callback to the host.
enum : int32_t {
    kAsioSelectorSupported = 1,
    kAsioEngineVersion = 2,
    kAsioResetRequest = 3,
    kAsioBufferSizeChange = 4,
    kAsioResyncRequest = 5,
    kAsioLatenciesChanged = 6,
    kAsioSupportsTimeInfo = 7,
    kAsioSupportsTimeCode = 8
};

// Selectors of ASIOFuture.
enum : int32_t {
    kAsioEnableTimeCodeRead = 1,
    kAsioDisableTimeCodeRead = 2,
    kAsioCanDoIoFormat = 0x23111961,
    kAsioGetIoFormat = 0x23111983,
    kAsioSetIoFormat = 0x23112004
};

// Flags of ASIOTimeInfo.
enum : uint32_t {
    kSystemTimeValid = 1u << 0,
    kSamplePositionValid = 1u << 1,
    kSampleRateValid = 1u << 2,
    kSpeedValid = 1u << 3,
    kSampleRateChanged = 1u << 4,
    kClockSourceChanged = 1u << 5
};

// A 64-bit count in two 32-bit halves.
struct ASIOSamples {
    uint32_t hi;
    uint32_t lo;
};
struct ASIOTimeStamp {
    uint32_t hi;
    uint32_t lo;
};

struct ASIODriverInfo {
    int32_t asioVersion;   // set by the host: 2
    int32_t driverVersion; // filled by the driver
    char name[32];
    char errorMessage[124]; // the driver's explanation when ASIOInit fails
    void *sysRef;           // set by the host: its main window's handle
};

struct ASIOChannelInfo {
    int32_t channel;  // set by the host
    ASIOBool isInput; // set by the host
    ASIOBool isActive;
    int32_t channelGroup;
    ASIOSampleType type;
    char name[32];
};

// One entry of the buffer list: the driver fills both half-buffer addresses.
struct ASIOBufferInfo {
    ASIOBool isInput;
    int32_t channelNum;
    void *buffers[2];
};

struct AsioTimeInfo {
    double speed;
    ASIOTimeStamp systemTime;   // nanoseconds
    ASIOSamples samplePosition; // frames
    ASIOSampleRate sampleRate;  // Hz
    uint32_t flags;             // kSystemTimeValid, ...
    char reserved[12];
};

struct ASIOTimeCode {
    double speed;
    ASIOSamples timeCodeSamples;
    uint32_t flags;
    char future[64];
};

struct ASIOTime {
    int32_t reserved[4];
    AsioTimeInfo timeInfo;
    ASIOTimeCode timeCode;
};

// The host's callbacks. bufferSwitch and bufferSwitchTimeInfo fill the half
// buffer doubleBufferIndex (0 or 1) of every entry; they run on the driver's
// thread between ASIOCreateBuffers and ASIOStop.
struct ASIOCallbacks {
    void (*bufferSwitch)(int32_t doubleBufferIndex, ASIOBool directProcess);
    void (*sampleRateDidChange)(ASIOSampleRate sRate);
    int32_t (*asioMessage)(int32_t selector, int32_t value, void *message, double *opt);
    ASIOTime *(*bufferSwitchTimeInfo)(ASIOTime *params, int32_t doubleBufferIndex,
                                      ASIOBool directProcess);
};

// Argument of the three format selectors of ASIOFuture; the host zeroes it.
struct ASIOIoFormat {
    ASIOIoFormatType FormatType;
    char future[512 - sizeof(ASIOIoFormatType)];
};

// Host calls on the loaded driver. Each returns ASE_NotPresent when no driver
// is loaded (or the loaded one has not passed ASIOInit), and runs under one
// process-wide lock, so that calls from the engine's thread and the GUI's
// thread (ASIOControlPanel) never overlap in the driver. ASIOOutputReady,
// called by the buffer switch on the driver's thread, takes no lock.
ASIOError ASIOInit(ASIODriverInfo *info);
// Releases the loaded driver (its buffers and clock go with it).
ASIOError ASIOExit();
ASIOError ASIOStart();
// Returns after the driver's clock has stopped: no callback runs afterwards.
ASIOError ASIOStop();
ASIOError ASIOGetChannels(int32_t *numInputChannels, int32_t *numOutputChannels);
ASIOError ASIOGetLatencies(int32_t *inputLatency, int32_t *outputLatency);
// Sizes in frames; granularity -1 means powers of two only.
ASIOError ASIOGetBufferSize(int32_t *minSize, int32_t *maxSize, int32_t *preferredSize,
                            int32_t *granularity);
ASIOError ASIOCanSampleRate(ASIOSampleRate sampleRate);
ASIOError ASIOGetSampleRate(ASIOSampleRate *currentRate);
ASIOError ASIOSetSampleRate(ASIOSampleRate sampleRate);
ASIOError ASIOGetChannelInfo(ASIOChannelInfo *info);
ASIOError ASIOCreateBuffers(ASIOBufferInfo *bufferInfos, int32_t numChannels, int32_t bufferSize,
                            ASIOCallbacks *callbacks);
ASIOError ASIODisposeBuffers();
ASIOError ASIOControlPanel();
// Format selectors answer ASE_SUCCESS when served; opt points at an ASIOIoFormat.
ASIOError ASIOFuture(int32_t selector, void *opt);
ASIOError ASIOOutputReady();

// Multimedia timer calls. The period requests have no effect here and return
// 0 (no error); timeGetTime is the monotonic clock in milliseconds, wrapping
// at 2^32.
uint32_t timeBeginPeriod(uint32_t uPeriod);
uint32_t timeEndPeriod(uint32_t uPeriod);
uint32_t timeGetTime();
