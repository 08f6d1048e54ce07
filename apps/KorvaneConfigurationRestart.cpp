// The configuration check after a configuration change: restart the
// process, or apply the tool's list of volume changes in place.
#include "KorvaneConfiguration.h"

#include <cstdio>
#include <cstdlib>

#include "CheckToolOutput.h"
#include "KorvaneExit.h"
#include "KorvaneShared.h"
#include "KorvaneLogger.h"
#include "LogSink.h"
#include "media/MulticastTable.h"
#include "KorvaneUtils.h"
#include "ServiceWatchdog.h"
#include "platform/Command.h"

namespace {

const ModuleLog kLog{"config"};

const char* kCheckTool = "/usr/local/bin/check_config";

void oldNew(int oldVolume, int newVolume)
{
	kLog.printf("Old vol: %d   New vol: %d\n", oldVolume, newVolume);
}

void ignored(const std::string& what)
{
	LoggerManager::getInstance()->log(KorvaneLogLevel::WARNING, "Volume change ignored: " + what);
}

// Sets channel `index` of the table, or says why not.
bool setChannelVolume(int index, int volume, const std::string& key)
{
	if (index < 0 || static_cast<size_t>(index) >= g_krv_mc_cfg.size()) {
		ignored(key + " names channel " + std::to_string(index) + ", which the table does not have");
		return false;
	}
	g_krv_mc_cfg[index].volume = volume;
	return true;
}

// The k-th volume of a ','-separated list goes to channel first + k.
void setListVolumes(int first, const std::string& value, const char* label, const std::string& key)
{
	if (first < 0)
		return;
	unsigned k = 0;
	for (const std::string& item : split(value, ',')) {
		int index = first + static_cast<int>(k++);
		if (index < 0 || static_cast<size_t>(index) >= g_krv_mc_cfg.size()) {
			ignored(key + " item " + std::to_string(k) + " is past the end of the channel table");
			continue;
		}
		int oldVolume = g_krv_mc_cfg[index].volume;
		int newVolume = std::atoi(item.c_str());
		g_krv_mc_cfg[index].volume = newVolume;
		kLog.printf("Old %s Zone Volume (index = %d): %d   New %s Zone Volume (index = %d): %d\n", label, index,
			    oldVolume, label, index, newVolume);
	}
}

}  // namespace

bool KorvaneConfiguration::ChangeRequiresRestart()
{
	// The run loop waits here: it keeps the service manager's watchdog fed
	// and lets a stop end the wait. The output is read as it comes, so the
	// bound holds however much the tool prints.
	// Whether what is shown so far ends inside a line (a last line
	// without its end).
	bool lineOpen = false;
	CheckToolOutput output([&lineOpen](std::string_view line) {
		kLog.write(LogStream::Out, line);
		lineOpen = !line.empty() && line.back() != '\n';
	});
	platform::CommandResult r = platform::commands().runWhile(
		{kCheckTool}, kCheckBound,
		[] {
			UpdateWatchdogTimer();
			return !gSigTerm && !ExitHandedOver();
		},
		[&output](std::string_view piece) { return output.Take(piece); });
	output.Finish();
	UpdateWatchdogTimer();
	// A check given up says so on a line of its own, not after the half
	// line the tool was writing.
	if ((r.cancelled || r.timedOut) && lineOpen)
		kLog.write(LogStream::Out, "\n");
	if (output.NotShown() > 0)
		kLog.printf("(%zu more lines of the check not shown)\n", output.NotShown());
	if (r.cancelled) {
		kLog.printf("Configuration check ended by a stop\n");
		return true;
	}
	if (r.timedOut) {
		LoggerManager::getInstance()->log(KorvaneLogLevel::WARNING,
						  "Configuration check did not end within " +
							  std::to_string(kCheckBound.count()) + " s: restarting");
		return true;
	}
	if (!r.started) {
		kLog.eprintf("HD_ASSERT: %s", "Failed to perform configuration file check! Restarting application...\n");
		KorvaneExit(-1);
		return true;
	}
	const std::string& result = output.Result();
	kLog.printf("\nsoftRestartResult = %s", result.c_str());
	if (result == "0\n") {
		kLog.printf("This change requires restart\n");
		return true;
	}
	kLog.printf("This change does not require restart\n");
	GetVolumeChanges(result);
	return false;
}

void KorvaneConfiguration::GetVolumeChanges(std::string changes)
{
	RemoveCharsFromString(changes, " ");
	for (const std::string& element : split(changes, ';')) {
		std::vector<std::string> parts = split(element, '=');
		if (parts.empty() || parts[0].empty())
			continue;
		const std::string& key = parts[0];
		if (key == "UNCHANGED")
			break;
		if (parts.size() < 2) {
			ignored("element \"" + element + "\" has no value");
			continue;
		}
		std::string value = parts[1];
		int number = std::atoi(value.c_str());

		if (key == "MULTICAST_E_ALL_CALL") {
			kLog.printf("Adjusting Emergency All-Call Volume\n");
			int old = g_krv_mc_cfg.empty() ? 0 : g_krv_mc_cfg[0].volume;
			if (setChannelVolume(0, number, key))
				oldNew(old, number);
		} else if (key == "MULTICAST_ALL_CALL") {
			kLog.printf("Adjusting All-Call Volume\n");
			int index = GetAllCallIndex();
			if (index >= 0 && static_cast<size_t>(index) < g_krv_mc_cfg.size()) {
				int old = g_krv_mc_cfg[index].volume;
				g_krv_mc_cfg[index].volume = number;
				oldNew(old, number);
			}
		} else if (key == "MULTICAST_AUDIO_DIST") {
			kLog.printf("Adjusting Audio Distribution Volume\n");
			for (int index : {GetPrimaryAudioDistributionIndex(), GetSecondaryAudioDistributionIndex()}) {
				if (index < 0 || static_cast<size_t>(index) >= g_krv_mc_cfg.size())
					continue;
				int old = g_krv_mc_cfg[index].volume;
				g_krv_mc_cfg[index].volume = number;
				oldNew(old, number);
			}
		} else if (key == "INTERCOM_VOLUME" || key == "INTERCOM_VOLUME_1" || key == "INTERCOM_VOLUME_2" ||
			   key == "INTERCOM_VOLUME_3" || key == "INTERCOM_VOLUME_4") {
			unsigned port = key == "INTERCOM_VOLUME" ? 1 : static_cast<unsigned>(key.back() - '0');
			// The last value of the list carries the tool's line end.
			while (!value.empty() && (value.back() == '\n' || value.back() == '\r'))
				value.pop_back();
			kLog.printf("Adjusting Intercom Volume for Port %u\n", port);
			std::string old = GetIntercomVolume(port);
			SetIntercomVolume(port, value);
			kLog.printf("Old vol: %s   New vol: %s\n", old.c_str(), value.c_str());
		} else if (key == "MULTICAST_LIST") {
			kLog.printf("Adjust Multicast List Volumes (G722)\n%s\n", value.c_str());
			setListVolumes(GetFirstG722ZoneIndex(), value, "G722", key);
		} else if (key == "OPUS_VOLUME") {
			kLog.printf("Adjust Multicast List Volumes (OPUS)\n%s\n", value.c_str());
			setListVolumes(GetFirstOpusZoneIndex(), value, "OPUS", key);
		} else if (key.rfind("MULTICAST_LIST_", 0) == 0) {
			int n = std::atoi(key.c_str() + 15);
			if (n < 1 || n > 24 || key.substr(15) != std::to_string(n))
				continue;
			kLog.printf("Adjust HBX Multicast List Volumes (G722) for %s\n%s\n", key.c_str(), value.c_str());
			int old = static_cast<size_t>(n) < g_krv_mc_cfg.size() ? g_krv_mc_cfg[n].volume : 0;
			if (setChannelVolume(n, number, key))
				oldNew(old, number);
		}
	}
}
