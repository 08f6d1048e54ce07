#pragma once
// Display name and colour that every channel strip carries for the front
// end; the DSP never sees them.
#include <cstdint>
#include <string>

#include "zeltadsp/RecordArchives.h"

class ChannelLabel {
public:
	std::string mGetName() { return _Name; }
	uint8_t mSetName(std::string name);
	std::string mGetColor() { return _Color; }
	uint8_t mSetColor(std::string color);

protected:
	// "Name" and "Color" of the strip's record; false when either failed
	// (a text that cannot be read is kept).
	bool mSaveLabel(cereal::JSONOutputArchive& ar);
	bool mLoadLabel(cereal::JSONInputArchive& ar);

	explicit ChannelLabel(std::string name = "Default", std::string color = "Default");
	~ChannelLabel() = default;

private:
	std::string _Name;
	std::string _Color;
};
