#pragma once
// Display name and colour that every channel strip carries for the front
// end; the DSP never sees them.
#include <cstdint>
#include <string>

class ChannelLabel {
public:
	std::string mGetName() { return _Name; }
	uint8_t mSetName(std::string name);
	std::string mGetColor() { return _Color; }
	uint8_t mSetColor(std::string color);

protected:
	explicit ChannelLabel(std::string name = "Default", std::string color = "Default");
	~ChannelLabel() = default;

private:
	std::string _Name;
	std::string _Color;
};
