/*
 * Writes and deletes files at mapped system paths, turning error numbers into a bool and a printed
 * reason that names the unmapped path.
 */
#include "CheckinFiles.h"

#include "KorvaneUtils.h"
#include "LogSink.h"
#include "platform/FileReplace.h"
#include "platform/Paths.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {
// The link's lines: information on standard output, errors ("[MQTT] Error: ")
// on standard error.
const ModuleLog kLog{"MQTT"};
}  // namespace

namespace CheckinFiles {

bool replace(const std::string& systemPath, const std::string& content)
{
	int err = platform::replaceFile(platform::path(systemPath), content);
	if (err)
		kLog.eprintf("[MQTT] Error: Cannot write %s: %s\n", systemPath.c_str(), std::strerror(err));
	return err == 0;
}

bool remove(const std::string& systemPath)
{
	// A file that is already gone (ENOENT) counts as deleted, so a second "stop" in a row reports
	// no error.
	if (unlink(platform::path(systemPath).c_str()) == 0 || errno == ENOENT)
		return true;
	kLog.eprintf("[MQTT] Error: Cannot delete %s: %s\n", systemPath.c_str(), std::strerror(errno));
	return false;
}

}  // namespace CheckinFiles
