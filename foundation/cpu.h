#pragma once
// The processor state of signal-processing threads: the flush-to-zero and
// denormals-are-zero modes, and which vector build of a kernel may run. Nothing
// else in the tree writes the control bits or asks the processor what it has.

#include <cstdint>

// Flush-to-zero | denormals-are-zero, as bits of the control word cpu_fp_control() returns.
constexpr uint32_t kCpuDenormalModes = 0x8040;

// The calling thread's whole floating-point control word, and its replacement.
uint32_t cpu_fp_control();
void cpu_set_fp_control(uint32_t uControl);

// The calling thread's x87 control word, and its replacement (0x137F: 64-bit precision,
// round to nearest, every exception masked, the word the program's main thread loads).
uint16_t cpu_x87_control();
void cpu_set_x87_control(uint16_t uControl);

// Sets flush-to-zero and denormals-are-zero on the calling thread for good: the form a
// worker thread calls once when it starts.
void cpu_flush_denormals();

// True when both modes are on in the calling thread.
bool cpu_denormals_flushed();

// Sets both modes on the calling thread (or clears both, with false) for the guard's
// lifetime, then puts back the whole control word it found. Not movable: it belongs to
// the thread and scope that made it.
class clFlushDenormals {
public:
    explicit clFlushDenormals(bool bFlush = true);
    ~clFlushDenormals();
    clFlushDenormals(const clFlushDenormals &) = delete;
    clFlushDenormals &operator=(const clFlushDenormals &) = delete;

private:
    uint32_t uSaved;
};

// ECX of CPUID leaf 1 (bit 20 SSE4.2, bit 23 POPCNT, among others), or the value a test
// put in its place. Independent of cpu_force_baseline.
uint32_t cpu_cpuid1_ecx();
// For tests: cpu_cpuid1_ecx() reports uEcx while bOverride holds, the processor's own
// value again after a call with false. Process-wide.
void cpu_test_cpuid1_ecx(bool bOverride, uint32_t uEcx);

// What the processor offers beyond the baseline x86-64 build. Read once per process;
// every field is false while the baseline is forced.
struct clCpuFeatures {
    bool bAVX2 = false;
    bool bFMA = false;
    bool bAVX512F = false;
};
clCpuFeatures cpu_features();

// Makes cpu_features() report nothing, so every kernel takes its baseline build
// (true), or the processor's own features again (false). For tests; kernels that chose
// their build already follow at their next call.
void cpu_force_baseline(bool bForce);
