/*
 * Holds a strip's display name and colour and stores them as the Name and Color records; the
 * setters take values as given, without checks, and report success.
 */
#include "zeltadsp/ChannelLabel.h"

#include <utility>

#include "zeltadsp/SettingsRecord.h"
#include "zeltadsp/eDSPReturn.h"

ChannelLabel::ChannelLabel(std::string name, std::string color)
	: _Name(std::move(name)), _Color(std::move(color))
{
}

uint8_t ChannelLabel::mSetName(std::string name)
{
	_Name = std::move(name);
	return eDSPReturnSuccess;
}

uint8_t ChannelLabel::mSetColor(std::string color)
{
	_Color = std::move(color);
	return eDSPReturnSuccess;
}

bool ChannelLabel::mSaveLabel(cereal::JSONOutputArchive& ar)
{
	bool failed = !zeltadsp::record::put(ar, "Name", _Name);
	failed |= !zeltadsp::record::put(ar, "Color", _Color);
	return !failed;
}

bool ChannelLabel::mLoadLabel(cereal::JSONInputArchive& ar)
{
	// Color is still read when Name fails, because |= evaluates its right side either way.
	bool failed = !zeltadsp::record::get(ar, "Name", _Name);
	failed |= !zeltadsp::record::get(ar, "Color", _Color);
	return !failed;
}
