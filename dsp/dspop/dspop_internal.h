#pragma once
// What the source files of the DSP vector library share among themselves; not for users
// of the library.
#include <atomic>
#include <cstdint>

// The packed 24-bit routines installed by dsp_init. Every dsp_init stores the same pair on
// a given host, so a relaxed load is enough; no object exists before the first dsp_init.
using dsp_pack24_fn = void (*)(unsigned char *ucpDest, const int32_t *lpWord);
using dsp_unpack24_fn = void (*)(int32_t *lpWord, const unsigned char *ucpSrc);

extern std::atomic<dsp_pack24_fn> g_dsp_pack24;
extern std::atomic<dsp_unpack24_fn> g_dsp_unpack24;

inline dsp_pack24_fn dsp_pack24_routine()
{
    return g_dsp_pack24.load(std::memory_order_relaxed);
}

inline dsp_unpack24_fn dsp_unpack24_routine()
{
    return g_dsp_unpack24.load(std::memory_order_relaxed);
}
