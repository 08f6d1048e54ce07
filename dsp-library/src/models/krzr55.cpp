/*
 * Downloads the model's program on construction and keeps the settings path.
 */
#include "zeltadsp/krzr55.h"

#include <utility>

#include "zeltadsp/ProgramDownload.h"

krzr55::krzr55(std::string settingsPath) : _SettingsPath(std::move(settingsPath))
{
	KRZR55::default_download_IC_1();
}

krzr55::~krzr55() = default;
