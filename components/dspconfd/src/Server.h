#pragma once
// dspconfd's start-up and socket handlers. dspconfdMain() is main(): it
// returns only on a usage error or a listening failure (status 1);
// otherwise the loop runs until the process is killed.
//
// Threads: one, the loop's. The SIGHUP handler only sets a flag that a
// one-second timer on the loop reads.
#include <cstddef>
#include <string>

#include "BaseConfig.h"

namespace dspconfd {

// The configuration of a --device value, created on first use; null for a
// value no row of the device table takes. Throws when another family's
// configuration exists.
BaseConfig* configForDevice(const std::string& value, Loop* loop);

// The monitor request of the configuration's type ("" when it has none).
std::string ampEventMonitorRequest(BaseConfig::DEVICE_T type);

// Replies of a megabyte (six curves) are built and freed many times a
// second: their memory stays with the process for the next one instead of
// going back to the kernel and being faulted in again, which cost more
// than building them. Keeps at most kKeptFreeBytes unused.
void keepReplyMemory();
constexpr size_t kKeptFreeBytes = 16 * 1024 * 1024;

int dspconfdMain(int argc, char** argv);

}  // namespace dspconfd
