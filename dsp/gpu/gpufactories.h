#pragma once
// The GPU branch of the resampling factories: polyphase_new, closedinterpolator_new and
// filter_new build clPolyphaseCuda, clClosedInterpolatorCuda and clFilterCuda once these
// makers are installed.

// Installs the makers into the factories (dsp/resampling/gpumakers.h); calling it again
// changes nothing. From then on each factory call runs its kind's device selection
// (polyphase_cuda_device and its siblings) and builds the GPU class for a device index of
// 0 or more, the CPU class otherwise. A program that may use the GPU calls it once at
// start-up, before it builds its stages.
void gpu_install_factories();
// Takes the makers out again: the factories build the CPU classes only.
void gpu_remove_factories();
