#pragma once
// The main window's native handle, published for the ASIO output.
#include <atomic>

// Null until the main window's constructor stores its top-level widget's
// native handle here (before any output engine exists); the ASIO output hands
// it to the driver as the sysRef of ASIOInit.
extern std::atomic<void *> hMainWindow;
