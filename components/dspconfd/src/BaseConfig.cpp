/*
 * Opens a configuration file to the web front end's group; both calls are best effort, their
 * results dropped, and the class's static members are defined here too.
 */
#include "BaseConfig.h"

#include <grp.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/Paths.h"

BaseConfig* BaseConfig::sp_Instance = nullptr;
std::string BaseConfig::typeName;
BaseConfig::DEVICE_T BaseConfig::typeID = BaseConfig::APPLIANCE_TYPE_UNINITIALZED;

void BaseConfig::ShareWithWebFrontEnd(const std::string& systemPath)
{
	const std::string file = platform::path(systemPath);
	// The uid of -1 leaves the owner alone.
	if (struct group* g = getgrnam("www-data"))
		(void)chown(file.c_str(), static_cast<uid_t>(-1), g->gr_gid);
	(void)chmod(file.c_str(), 0664);
}
