#pragma once
// Hooks for the tests of the outputs (never called by the player itself).
#include <cstdint>

// The time-out of one wait of a blocking PushPCM / PushSDM, in ms (10000
// unless a test shortens it), process-wide.
void miniengine_set_push_timeout(uint32_t uTimeoutMs);
uint32_t miniengine_push_timeout();

// Whether the pushes time the engine's block production for the fill target
// (true unless a test fixes the target at its floor, so that a loaded machine
// cannot grow it under the test), process-wide.
void miniengine_set_timed_production(bool bTimed);
bool miniengine_timed_production();

// Whether a FIFO that runs short while it plays fades out what it holds and
// fades in at the restart (true unless a test's device runs free, faster than
// real time, so that its underruns are the test's own and what reached the
// device is to be compared bit for bit), process-wide.
void miniengine_set_underrun_fades(bool bFades);
bool miniengine_underrun_fades();

// A test's slow engine: each push that keeps the fill target first waits this
// long (ms; 0, the default, none), as if the block had taken that much longer
// to make, so that the target grows whatever the scheduler does, process-wide.
void miniengine_set_production_delay(uint32_t uDelayMs);
uint32_t miniengine_production_delay();
