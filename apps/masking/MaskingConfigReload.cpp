/*
 * Turns a reload request into either a started firmware update or a fresh read of the masking
 * settings. A write into the configuration FIFO arms a due time, the expired timer raises the two
 * request flags, and ServeReloadRequest() acts on them after a settling wait. It asks
 * CheckForFirmwareChange() first, and only when no update was started does it read the file and
 * pass impedance and power to the amplifier port by port.
 */
#include "MaskingConfigReload.h"

#include "ConfigFile.h"
#include "KorvaneShared.h"
#include "KorvaneUtils.h"
#include "SoundMasking.h"
#include "platform/Command.h"
#include "platform/Paths.h"
#include "LogSink.h"

#include <algorithm>
#include <iostream>
#include <vector>

namespace {
const ModuleLog kLog{"masking"};
}  // namespace

namespace {

constexpr const char* kUpdateCheck = "/usr/local/bin/check_for_updates";
// systemd-run only queues the check; if it hangs, the run loop must go on.
constexpr std::chrono::seconds kUpdateQueueLimit{10};

void out(const std::string& line)
{
	kLog.out() << line << std::endl;
}

// The version file's line end is part of the version compared, not of the
// version shown.
std::string shown(std::string version)
{
	while (!version.empty() && (version.back() == '\n' || version.back() == '\r'))
		version.pop_back();
	return version;
}

}  // namespace

void config_reload_handler()
{
	gSigHup = 1;
	g_config_reload_update = true;
}

bool FirmwareVersionsDiffer(const std::string& offered, const std::string& running)
{
	// The running version keeps its line end here for a reason: offered "3.2.10" against "3.2.1"
	// plus line end compares six characters and differs, while without the line end only five
	// would be compared and match. If either text is empty, n is 0 and nothing differs.
	const size_t n = std::min(offered.size(), running.size());
	return offered.compare(0, n, running, 0, n) != 0;
}

bool CheckForFirmwareChange(const std::string& runningVersion)
{
	out("Cur FW Ver: " + shown(runningVersion));
	std::string fwFilename;
	HD::ConfigFile(MaskingConfigReload::kConfigFile).getValue("FW_FILENAME", fwFilename);
	if (fwFilename.empty()) {
		out("No new file to fetch from server");
		return false;
	}
	const std::string offered = GetStringBetweenStrings(fwFilename, "KrvUpdate-", ".tar");
	if (offered.empty()) {
		out("FW_FILENAME " + fwFilename + " names no firmware version, no update");
		return false;
	}
	if (!FirmwareVersionsDiffer(offered, runningVersion)) {
		out("Firmware versions are the same, no update needed");
		return false;
	}
	out("Firmware versions are different...changing from " + shown(runningVersion) + " to " + offered);
	const std::vector<std::string> argv = {"systemd-run", "--no-block", "--service-type=idle",
					       platform::path(kUpdateCheck), "server"};
	std::string line;
	for (const auto& a : argv)
		line += (line.empty() ? "" : " ") + a;
	out(line);
	const platform::CommandResult r = platform::commands().runWithin(argv, kUpdateQueueLimit);
	if (!r.ok()) {
		// Nothing will update the unit: the new configuration must not be lost too.
		out("The update check could not be started, reloading the configuration instead");
		return false;
	}
	return true;
}

// The port count is capped so that the reload loop never asks SoundMasking for a port above
// kMaxPorts.
MaskingConfigReload::MaskingConfigReload(SoundMasking& sm, Amplifier& amp, unsigned numPorts)
    : sm_(sm), amp_(amp), numPorts_(std::min(numPorts, SoundMasking::kMaxPorts))
{
}

void MaskingConfigReload::CreateConfigReloadTimer(unsigned expTime)
{
	armed_ = true;
	due_ = platform::clock().now() + std::chrono::seconds(expTime);
}

bool MaskingConfigReload::ServiceConfigReloadTimer()
{
	if (!armed_ || platform::clock().now() < due_)
		return false;
	armed_ = false;
	config_reload_handler();
	return true;
}

bool MaskingConfigReload::CheckConfigFifo()
{
	// The content of data is not looked at: that a command arrived is enough to arm the timer.
	SoundMasking::SoundMaskingData data;
	if (!sm_.CheckConfigCommand(data))
		return false;
	LogSoundMasking(" Create configuration reload timer");
	CreateConfigReloadTimer(kConfigFifoDelaySeconds);
	return true;
}

MaskingConfigReload::Outcome MaskingConfigReload::ServeReloadRequest()
{
	if (!gSigHup || !g_config_reload_update)
		return Outcome::NotRequested;
	// Lowered on both ways out. After UpdateStarted gSigHup alone is still raised, so another call
	// returns NotRequested instead of starting a second update.
	g_config_reload_update = false;
	// Petted on both sides of the wait, so that the 3 s sleep and the firmware check, which may
	// take up to kUpdateQueueLimit, do not add up within one watchdog period.
	amp_.PetWatchdog();
	platform::clock().sleepFor(kSettleTime);
	amp_.PetWatchdog();
	if (CheckForFirmwareChange())
		return Outcome::UpdateStarted;
	// Has to come before the loop, which hands on the values just read. Ports count from 1, so
	// numPorts_ itself is the last one.
	sm_.GetConfig(kConfigFile);
	for (unsigned port = 1; port <= numPorts_; port++) {
		amp_.SetImpedance(sm_.GetLoadImpedance(port), port);
		amp_.SetOutputPower(sm_.GetOutputPower(port), port);
	}
	gSigHup = 0;
	return Outcome::Reloaded;
}
