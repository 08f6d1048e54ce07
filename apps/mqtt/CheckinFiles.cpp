#include "CheckinFiles.h"

#include "KorvaneUtils.h"
#include "MqttOutput.h"
#include "platform/Paths.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace CheckinFiles {

bool replace(const std::string& systemPath, const std::string& content)
{
	std::string target = platform::path(systemPath);
	std::string tmp = target + ".XXXXXX";
	int fd = mkstemp(tmp.data());
	if (fd < 0) {
		mqttError("[MQTT] Error: Cannot write %s: %s\n", systemPath.c_str(), std::strerror(errno));
		return false;
	}
	int err = 0;
	if (!WriteAll(fd, content.data(), content.size()))
		err = errno;
	struct stat old {};
	if (stat(target.c_str(), &old) == 0) {
		(void)!fchown(fd, old.st_uid, old.st_gid);
		(void)!fchmod(fd, old.st_mode & 07777);
	} else {
		(void)!fchmod(fd, 0644);
	}
	if (close(fd) != 0 && !err)
		err = errno;
	if (!err && rename(tmp.c_str(), target.c_str()) != 0)
		err = errno;
	if (err) {
		unlink(tmp.c_str());
		mqttError("[MQTT] Error: Cannot write %s: %s\n", systemPath.c_str(), std::strerror(err));
	}
	return !err;
}

bool remove(const std::string& systemPath)
{
	if (unlink(platform::path(systemPath).c_str()) == 0 || errno == ENOENT)
		return true;
	mqttError("[MQTT] Error: Cannot delete %s: %s\n", systemPath.c_str(), std::strerror(errno));
	return false;
}

}  // namespace CheckinFiles
