// The main window's native handle, published for the ASIO output.
#include "outputs/Win/ASIO/mainwindow.h"

std::atomic<void *> hMainWindow{nullptr};
