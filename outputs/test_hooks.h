#pragma once
// Hooks for the tests of the outputs (never called by the player itself).
#include <cstdint>

// The time-out of one wait of a blocking PushPCM / PushSDM, in ms (10000
// unless a test shortens it), process-wide.
void miniengine_set_push_timeout(uint32_t uTimeoutMs);
uint32_t miniengine_push_timeout();
