#pragma once
// Hooks for the tests of the network engine (never called by the player itself).
#include <cstdint>

// The limit of every 10-second wait of the network engine (the socket receive
// time-out, the request and reply waits), in ms; 10000 unless a test shortens it.
void netminiengine_set_wait_limit(uint32_t uLimitMs);
uint32_t netminiengine_wait_limit();
