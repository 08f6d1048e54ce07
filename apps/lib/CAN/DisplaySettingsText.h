#pragma once
// The brightness words of the display settings keys, shared by every
// personality that configures a display. An unknown word prints a line and
// gives medium.
#include <string>

#include "DisplayTypes.h"

eDisBrightness DisplayBrightnessFromText(const std::string& word);
eFlashBrightness FlasherBrightnessFromText(const std::string& word);
