#include "EthernetReset.h"

#include <utility>

#include "LogSink.h"
#include "platform/Command.h"

namespace {
const ModuleLog kLog{"personality"};
}  // namespace

EthernetReset::EthernetReset(std::function<void()> petWatchdog) : petWatchdog_(std::move(petWatchdog)) {}

std::time_t EthernetReset::wallSeconds() const
{
	return std::chrono::duration_cast<std::chrono::seconds>(clock().wallNow().time_since_epoch()).count();
}

bool EthernetReset::Allowed() const
{
	return !inProgress_ && wallSeconds() - lastReset_ >= static_cast<std::time_t>(kCooldownSec);
}

void EthernetReset::Begin()
{
	inProgress_ = true;
	lastReset_ = wallSeconds();
}

int EthernetReset::CycleLink(const std::string& interface)
{
	kLog.warning("ResetEthernetLink: cycling interface " + interface);
	// The interface name is the program's own ("eth0"), never outside text,
	// but it still goes as an argument, not through a shell line.
	int down = platform::commands().run({"/sbin/ip", "link", "set", interface, "down"}).status;
	petWatchdog_();
	clock().sleepFor(std::chrono::milliseconds(750));
	int up = platform::commands().run({"/sbin/ip", "link", "set", interface, "up"}).status;
	petWatchdog_();
	clock().sleepFor(std::chrono::seconds(2));
	petWatchdog_();
	return down | up;
}
