#pragma once
// The files every amplifier's test root holds besides its board: the
// outside tools the start-up runs (a configuration that never changes),
// the network identity, the simulated DSP chip, a log of everything, page
// status reports to `statusPort` and a short registration back-off.
#include <ctime>
#include <string>

#include "FakeSystem.h"
#include "support/FakeTool.h"
#include "support/PrivateNetwork.h"

// `reporting`: further report switches, one "KEY=ON\n" line each.
inline void layOutAmplifierRoot(FakeSystemRoot& root, int statusPort, const std::string& mac,
				const std::string& reporting = "")
{
	installApplianceTools(root);
	root.write("/sys/class/net/eth0/address", mac + "\n");
	root.write("/dev/dsp", "");
	root.write("/etc/korvane/log.cfg", "LOG_LEVEL = INFO\nLOG_ALL = 1\n");
	root.write("/etc/korvane/network_reporting.config",
		   "NETWORK_STATUS_REPORTING=ON\nNETWORK_STATUS_IP_ADDR=127.0.0.1\nNETWORK_STATUS_PORT=" +
			   std::to_string(statusPort) + "\nNETWORK_STATUS_PAGING=ON\n" + reporting);
	root.write("/etc/korvane/backoff.config", "MIN_DEVICE_BACKOFF = 1\nMAX_DEVICE_BACKOFF = 2\n"
						  "MIN_STATION_BACKOFF = 1\nMAX_STATION_BACKOFF = 2\n");
}

// How often `what` occurs in `text`.
inline size_t occurrences(const std::string& text, const std::string& what)
{
	size_t n = 0;
	for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
		++n;
	return n;
}

// A backup tone for the page group `group` ("address:port"), due
// `seconds` from now in the root's tone schedule.
inline void scheduleBackupTone(const testsupport::TempRoot& root, const std::string& group, int seconds)
{
	const std::time_t due = std::time(nullptr) + seconds;
	char when[32];
	std::strftime(when, sizeof when, "%Y-%m-%d,%H:%M:%S", std::localtime(&due));
	root.write("/etc/korvane/scheduled_tones", std::string(when) + "," + group + "\n");
}

// sipp refusing every registration on `port`, with `scenarioDir`'s
// registrar_refuse.xml; the caller waits for it to listen.
inline testsupport::ChildProcess refusingRegistrar(const std::string& scenarioDir, int port)
{
	return testsupport::ChildProcess({"/usr/bin/sipp", "-sf", scenarioDir + "/registrar_refuse.xml", "-i",
					  "127.0.0.1", "-p", std::to_string(port), "-timeout", "90s", "-nostdin"});
}
