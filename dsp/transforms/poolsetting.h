#pragma once
// The DSP_USE_THREADPOOLS setting, read by the transforms (run large transforms on a
// pool when non-zero) and by the vector library (the size of its OpenMP team).

#include <cstdint>

// False when DSP_USE_THREADPOOLS is absent or empty. Otherwise stores its value in
// *lpValue and returns true; a value that is not a whole 32-bit number throws clXString
// "clString::ToInt(): not an integer". Read afresh at every call.
bool dsp_threadpools_setting(int32_t *lpValue);
