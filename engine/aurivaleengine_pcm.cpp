// PCM block processing: conversion to doubles, the per-channel jobs of the pool and the push.
#include "engine/aurivaleengine.h"

#include "engine/engineerrors.h"

void clAurivaleEngine::ProcessPCM(uint32_t, uint32_t, uint32_t, bool, int32_t, bool, uint32_t)
{
    engine_fail("ProcessPCM", "not implemented");
}

void clAurivaleEngine::ThreadPoolExecute(int32_t, void *)
{
    engine_fail("ThreadPoolExecute", "not implemented");
}

void clAurivaleEngine::InnerLoopPCM(int32_t, int64_t, int64_t &)
{
    engine_fail("InnerLoopPCM", "not implemented");
}

int32_t clAurivaleEngine::FilterChannel(double *, double *, int32_t, int32_t, bool)
{
    engine_fail("FilterChannel", "not implemented");
}
