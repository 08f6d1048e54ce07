#include "KorvaneConfigTools.h"

#include "ConfigFile.h"
#include "DeviceFacts.h"
#include "KorvaneConfiguration.h"
#include "KorvaneShared.h"
#include "KorvaneExit.h"
#include "KorvaneLogger.h"
#include "KorvaneUtils.h"
#include "LogSink.h"
#include "platform/Command.h"
#include "platform/FileReplace.h"
#include "platform/Paths.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <grp.h>
#include <optional>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

const ModuleLog kLog{"config"};

const char* const kCanConfigFile = "/etc/korvane/canconfig.xml";
const char* const kChecksumTool = "/usr/local/bin/krv_md5";
const char* const kSipConfigFile = "/etc/korvane/SIP.config";

}  // namespace

bool UpdateApplianceConfig(const std::string& xml)
{
	platform::ReplaceOptions shared;
	shared.forceWebShared = true;
	shared.sync = true;
	int err = platform::replaceFile(platform::path(kCanConfigFile), xml, shared);
	if (err)
		kLog.error(std::string("UpdateApplianceConfig: cannot write ") + kCanConfigFile + ": " + std::strerror(err));
	return err == 0;
}

int KorvaneConfiguration::ComputeConfigChecksum()
{
	platform::CommandResult r =
		platform::commands().run({kChecksumTool, platform::path(kSipConfigFile)}, true);
	if (!r.started) {
		kLog.eprintf("HD_ASSERT: %s",
			     "Failed to calculate MD5 checksum for /etc/korvane/SIP.config!\n");
		std::fflush(stderr);
		KorvaneExit(-1);
		return 0;
	}
	// The tool prints the 32-character sum and a line end. Take the output in
	// chunks of at most 32 characters or up to a line end, as a line reader
	// would, and keep the last chunk before a bare line end.
	const std::string& out = r.output;
	size_t pos = 0;
	while (pos < out.size()) {
		size_t nl = out.find('\n', pos);
		size_t len = std::min<size_t>(32, (nl == std::string::npos ? out.size() : nl + 1) - pos);
		std::string chunk = out.substr(pos, len);
		pos += len;
		if (chunk.front() == '\n')
			break;
		if (chunk.back() == '\n')
			chunk.pop_back();
		checksum_ = chunk;
	}
	return 0;
}

void SetDCScosFromConfig(CallInLevelTarget& factory, HD::ConfigFile& sipConfig, int port)
{
	unsigned day = 1;
	unsigned night = 1;
	// Speakers and ZR amplifiers keep one set of keys for their one station.
	const std::string suffix =
		DeviceFacts::Of(g_device_type).callInKeys == KeysPer::Unit ? "" : "_" + std::to_string(port);
	sipConfig.getValue("DAY_CALLIN_LEVEL" + suffix, day);
	sipConfig.getValue("NIGHT_CALLIN_LEVEL" + suffix, night);
	KorvaneCOSConfiguration levels;
	levels.dayCOS_ = ValidCallInLevel(day);
	levels.nightCOS_ = ValidCallInLevel(night);
	factory.setPortCallInLevels(static_cast<uint8_t>(port), levels);
}
