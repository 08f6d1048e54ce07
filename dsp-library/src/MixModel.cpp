/*
 * Starts a settings model and calls mEnableLineOut(false) before the settings are applied, if
 * their file can be opened.
 */
#include "zeltadsp/MixModel.h"

#include <fstream>

#include "platform/Paths.h"

MixModel::MixModel(std::string topNode, uint32_t lineOutGpio)
	: SettingsModel(std::move(topNode)), _LineOut(lineOutGpio)
{
}

MixModel::~MixModel() = default;

void MixModel::mStartSettings(std::string settingsPath)
{
	// Comes first, because the check below reads this path back.
	mSetSettingsPath(std::move(settingsPath));
	if (std::ifstream(platform::path(mGetSettingsPath())).is_open())
		mEnableLineOut(false);
	mApplySettingsFile();
}
