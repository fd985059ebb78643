#pragma once
// The hook through which a GPU library hands its stage classes to the factories
// polyphase_new, closedinterpolator_new and filter_new, which live here, below it.
class clPolyphase;
class clClosedInterpolator;
class clFilter;

// Each maker returns a new GPU object, owned by the caller, when its kind's device
// selection gives a device, and null otherwise (the factory then builds the CPU class).
// A maker's failures pass to the factory's caller. A null maker is not asked.
struct clGpuMakers {
    clPolyphase *(*pfnPolyphase)();
    clClosedInterpolator *(*pfnClosedInterpolator)();
    clFilter *(*pfnFilter)();
};

// Installs the makers the factories ask first (null: the factories build the CPU classes
// only). The table is referenced, not copied, and must live while installed. Safe to call
// while other threads run the factories.
void resampling_set_gpu_makers(const clGpuMakers *pMakers);
// The installed makers, or null.
const clGpuMakers *resampling_gpu_makers();
