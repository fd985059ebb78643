#pragma once
// Test hooks of the ASIO host layer (tests only): the driver registry made
// of scripted loopback drivers, and the events a driver can cause on the
// loaded one. Every hook runs under the host lock.
#include "platform/asio/loopback.h"

#include <cstdint>
#include <memory>
#include <string>

namespace asio_test {

// Empties the registry; driver lists read it again on their next use.
void ClearRegistry();
// Adds a driver (after those registered before) and returns the record that
// all its instances write.
std::shared_ptr<clLoopbackRecord> RegisterDriver(const clLoopbackScript &script);
// Back to the built-in drivers, with fresh records.
void RestoreRegistry();
// The record of a registered driver; null when none has that name.
std::shared_ptr<clLoopbackRecord> RecordOf(const std::string &strName);

// Whether a (loopback) driver is loaded.
bool IsLoaded();
// Manual clock of the loaded driver: runs iSteps buffer switches on the
// driver's thread and returns how many ran (0 when it is not running).
int32_t Step(int32_t iSteps = 1, int32_t iTimeoutMs = 10000);
// The host's answer to asioMessage, asked on the calling thread; 0 without
// registered callbacks.
int32_t InjectMessage(int32_t iSelector, int32_t iValue, void *vpMessage = nullptr,
                      double *dpOpt = nullptr);
// Calls the host's sampleRateDidChange on the calling thread.
void InjectSampleRateDidChange(double dRate);
// Adds time-info flags (kSampleRateChanged with dRate, kClockSourceChanged)
// to the params of the next buffer switch.
void InjectTimeInfoFlags(uint32_t uFlags, double dRate = 0.0);
// Changes the driver's own rate (what ASIOGetSampleRate and the clock use).
void SetDriverRate(double dRate);

} // namespace asio_test
