/*
 * Keeps a channel's name and colour as free text; the setters accept any string, even an empty
 * one, and report success.
 */
#include "zeltadsp/ChannelLabel.h"

#include <utility>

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
