/*
 * Switches a relay by writing '0' or '1' to the value file of a GPIO line in sysfs. The
 * constructor opens the file once and the destructor closes it. Configure, Enable and Disable only
 * change a flag, which Set checks before each write.
 */
#include "ExternalRelay.h"

#include "ConfigFile.h"
#include "platform/Paths.h"
#include "LogSink.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <iostream>
#include <unistd.h>

namespace {
const ModuleLog kLog{"lib"};
}  // namespace

ExternalRelay::ExternalRelay(unsigned relayGPIO)
    : relayGPIO_(relayGPIO), relayPath_("/sys/class/gpio/gpio" + std::to_string(relayGPIO) + "/value")
{
	kLog.out() << "External Relay Path: " << relayPath_ << std::endl;
	ext_relay_fd_ = open(platform::path(relayPath_).c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
	kLog.out() << "ext_relay_fd_ = " << ext_relay_fd_ << std::endl;
	// A missing line is not fatal: the object stays usable, and an enabled Set then logs a write
	// error.
	if (ext_relay_fd_ < 0)
		kLog.out() << "External relay not found at " << relayPath_ << std::endl;
	Set(0);
}

ExternalRelay::~ExternalRelay()
{
	if (ext_relay_fd_ >= 0)
		close(ext_relay_fd_);
}

void ExternalRelay::Configure(std::string configFile, std::string extRelayKeyStr)
{
	HD::ConfigFile cfg(configFile);
	std::string value = "DISABLED";
	if (!cfg.getValue(extRelayKeyStr, value)) {
		kLog.out() << extRelayKeyStr << " key not found, using DISABLED as default" << std::endl;
		Disable();
		return;
	}
	// The match is exact, so "enabled" in lower case leaves the relay disabled.
	if (value == "ENABLED")
		Enable();
	else
		Disable();
}

void ExternalRelay::Enable()
{
	kLog.out() << "Enabling external relay" << std::endl;
	enabled_ = true;
}

// The line keeps its last value, so call Set(0) first if the relay has to open.
void ExternalRelay::Disable()
{
	kLog.out() << "Disabling external relay" << std::endl;
	enabled_ = false;
}

void ExternalRelay::Set(unsigned dir)
{
	if (!enabled_)
		return;
	kLog.out() << "Set External Relay " << dir << "  GPIO: " << relayGPIO_ << std::endl;
	char c = dir == 1 ? '1' : '0';
	// Writing at offset 0 replaces the value each time, where plain write would move on through
	// the file.
	if (pwrite(ext_relay_fd_, &c, 1, 0) != 1)
		kLog.err() << "Error writing external relay value: " << std::strerror(errno) << std::endl;
}
