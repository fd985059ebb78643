#pragma once
// Inside the CUDA layer: how the back ends are chosen and shared helpers.
#include "platform/cuda/cuda.h"

// Installs a back end in place of the build's own (null: the build's own again).
void cuda_set_backend(clCudaApi *pApi);
// The real runtime's back end; null in a build without the toolkit.
clCudaApi *cuda_real_backend();
// The runtime's name of an error code, or "unknown error".
const char *cuda_error_name(int32_t lError);
