/*
 * Gives the first line of the cape manager's board-name file, its location first mapped by
 * platform::path.
 */
#include "KrvUtilsDeviceType.h"

#include "platform/Paths.h"

#include <fstream>

namespace KrvUtils {

std::string ReadDeviceType()
{
	std::ifstream in(platform::path("/sys/devices/platform/bone_capemgr/slot-0/board-name"));
	std::string line;
	if (in)
		std::getline(in, line);
	return line;
}

}  // namespace KrvUtils
