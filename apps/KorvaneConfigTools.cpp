#include "KorvaneConfigTools.h"

#include "KorvaneConfiguration.h"
#include "KorvaneExit.h"
#include "KorvaneLogger.h"
#include "KorvaneUtils.h"
#include "platform/Command.h"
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

const char* const kCanConfigFile = "/etc/korvane/canconfig.xml";
const char* const kChecksumTool = "/usr/local/bin/krv_md5";
const char* const kSipConfigFile = "/etc/korvane/SIP.config";

// The "www-data" group, looked up once per process.
std::optional<gid_t> webGroup()
{
	static const std::optional<gid_t> gid = []() -> std::optional<gid_t> {
		struct group grp;
		struct group* found = nullptr;
		std::vector<char> buf(16384);
		if (getgrnam_r("www-data", &grp, buf.data(), buf.size(), &found) != 0 || !found)
			return std::nullopt;
		return found->gr_gid;
	}();
	return gid;
}

void logError(const std::string& text)
{
	LoggerManager::getInstance()->log(KorvaneLogLevel::ERROR, text);
}

}  // namespace

bool UpdateApplianceConfig(const std::string& xml)
{
	const std::string target = platform::path(kCanConfigFile);
	std::string tmp = target + ".XXXXXX";
	int fd = mkstemp(tmp.data());
	if (fd < 0) {
		logError(std::string("UpdateApplianceConfig: cannot write ") + kCanConfigFile + ": " +
			 std::strerror(errno));
		return false;
	}
	bool ok = WriteAll(fd, xml.data(), xml.size()) && fsync(fd) == 0;
	if (ok) {
		struct stat old;
		bool hadOld = stat(target.c_str(), &old) == 0;
		uid_t owner = hadOld ? old.st_uid : static_cast<uid_t>(-1);
		std::optional<gid_t> group = webGroup();
		gid_t gid = group ? *group : (hadOld ? old.st_gid : static_cast<gid_t>(-1));
		// Ownership and mode are best effort: the content matters most.
		if (fchown(fd, owner, gid) != 0 && group)
			(void)fchown(fd, static_cast<uid_t>(-1), *group);
		(void)fchmod(fd, 0664);
	}
	if (close(fd) != 0)
		ok = false;
	if (ok && rename(tmp.c_str(), target.c_str()) != 0)
		ok = false;
	if (!ok) {
		logError(std::string("UpdateApplianceConfig: cannot write ") + kCanConfigFile + ": " +
			 std::strerror(errno));
		unlink(tmp.c_str());
	}
	return ok;
}

int KorvaneConfiguration::ComputeConfigChecksum()
{
	platform::CommandResult r =
		platform::commands().run({kChecksumTool, platform::path(kSipConfigFile)}, true);
	if (!r.started) {
		std::fprintf(stderr, "HD_ASSERT: %s",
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
