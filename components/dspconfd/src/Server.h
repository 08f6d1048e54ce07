#pragma once
// dspconfd's start-up and socket handlers. dspconfdMain() is main(): it
// returns only on a usage error or a listening failure (status 1);
// otherwise the loop runs until the process is killed.
//
// Threads: one, the loop's. The SIGHUP handler only sets a flag that a
// one-second timer on the loop reads.
#include <string>

#include "BaseConfig.h"

namespace dspconfd {

// The configuration of a --device value, created on first use; null for a
// value no row of the device table takes. Throws when another family's
// configuration exists.
BaseConfig* configForDevice(const std::string& value, Loop* loop);

// The monitor request of the configuration's type ("" when it has none).
std::string ampEventMonitorRequest(BaseConfig::DEVICE_T type);

int dspconfdMain(int argc, char** argv);

}  // namespace dspconfd
