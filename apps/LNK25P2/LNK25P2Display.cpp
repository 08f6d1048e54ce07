// Large display settings of the link speaker.
#include "LNK25P2.h"

#include <cstdio>
#include <map>

#include "DisplayCoordinator.h"
#include "CanFactory.h"
#include "DisplaySettingsText.h"
#include "KorvaneShared.h"
#include "LogSink.h"

namespace {
const ModuleLog kLog{"LNK25P2"};
}  // namespace

eDisBrightness LNK25P2::stringToDisplayBrightness(const std::string& word)
{
	return DisplayBrightnessFromText(word);
}

eFlashBrightness LNK25P2::stringToFlasherBrightness(const std::string& word)
{
	return FlasherBrightnessFromText(word);
}

// The match is exact and case-sensitive: "top" finds its entry, "Top" doesn't. An unknown word is
// logged and gives the full clock, the same as the default for a missing key.
eDISMODE LNK25P2::stringToClockPosition(const std::string& word)
{
	static const std::map<std::string, eDISMODE> table = {
		{"full", eDISMODE_CLOCK}, {"top", eDISMODE_MSG_CLOCK_TOP}, {"bottom", eDISMODE_MSG_CLOCK_BOTTOM}};
	auto it = table.find(word);
	if (it == table.end()) {
		kLog.printf("No match found for clock position %s\n", word.c_str());
		return eDISMODE_CLOCK;
	}
	return it->second;
}

// Falls back to red, which is also the default in ReadRKTConfigurationItems, so a misspelt colour
// and a missing key look alike on the display. Only the log tells them apart.
eClockColor LNK25P2::stringToClockColor(const std::string& word)
{
	// Built once, at the first call, and shared by later ones; it is only read afterwards.
	static const std::map<std::string, eClockColor> table = {
		{"magenta", eClockColor_Magenta},
		{"pink", eClockColor_Pink},
		{"deep_pink", eClockColor_DeepPink},
		{"red", eClockColor_Red},
		{"orange", eClockColor_Orange},
		{"amber", eClockColor_Amber},
		{"yellow", eClockColor_Yellow},
		{"lime", eClockColor_Lime},
		{"yellow_green", eClockColor_YellowGreen},
		{"green", eClockColor_Green},
		{"spring_green", eClockColor_SpringGreen},
		{"turquoise", eClockColor_Turquoise},
		{"cyan", eClockColor_Cyan},
		{"ocean", eClockColor_Ocean},
		{"blue_violet", eClockColor_BlueViolet},
		{"blue", eClockColor_Blue},
		{"indigo", eClockColor_Indigo},
		{"violet", eClockColor_Violet},
		{"white", eClockColor_White},
	};
	auto it = table.find(word);
	if (it == table.end()) {
		kLog.printf("No match found for clock color %s\n", word.c_str());
		return eClockColor_Red;
	}
	return it->second;
}

// Reads the texts, turns them into display values, logs them and stores them in the members.
// Nothing reaches the display from here: PushDisplaySettings sends what the last run of this
// method stored.
void LNK25P2::ReadRKTConfigurationItems()
{
	// The display keys live in SIP.config in standalone mode too.
	HD::ConfigFile cfg(sip_config_filename);
	// A missing key is no error. The value is set to the default again after a failed read, so the
	// result doesn't depend on what getValue may have left in it.
	auto read = [&](const char* key, const char* def) {
		std::string value = def;
		if (!cfg.getValue(key, value)) {
			value = def;
			kLog.printf("RKT key %s not specified, defaulting to %s\n", key, def);
		}
		return value;
	};
	const std::string clock = read("DISPLAY_ENABLE_CLOCK_DISPLAY", "1");
	const std::string format = read("DISPLAY_TIME_FORMAT", "12");
	const std::string seconds = read("DISPLAY_SHOW_SECONDS", "1");
	const std::string flasher = read("DISPLAY_ENABLE_FLASHER", "1");
	const std::string brightness = read("DISPLAY_MESSAGE_LED_BRIGHTNESS", "medium");
	const std::string flasherBrightness = read("DISPLAY_FLASHER_LED_BRIGHTNESS", "medium");
	const std::string position = read("DISPLAY_CLOCK_POSITION", "full");
	const std::string color = read("DISPLAY_CLOCK_COLOR", "red");

	eTIMEFORMAT timeFormat;
	// Only the exact text "24" selects the 24-hour clock, and only "1" shows seconds. So "24" with
	// "0" gives eTIMEFORMAT_24HR_NOSEC, while "24h" with "1" ends up as eTIMEFORMAT_12HR.
	if (format == "24")
		timeFormat = seconds == "1" ? eTIMEFORMAT_24HR : eTIMEFORMAT_24HR_NOSEC;
	else
		timeFormat = seconds == "1" ? eTIMEFORMAT_12HR : eTIMEFORMAT_12HR_NOSEC;
	const eDisBrightness display = stringToDisplayBrightness(brightness);
	const eFlashBrightness flash = stringToFlasherBrightness(flasherBrightness);
	const eDISMODE mode = stringToClockPosition(position);
	const eClockColor colour = stringToClockColor(color);

	kLog.printf("  Time format:        %d\n", int(timeFormat));
	kLog.printf("  Clock Enabled :        %s\n", clock.c_str());
	kLog.printf("  Display Brightness: %d\n", int(display));
	kLog.printf("  Flasher Brightness: %d\n", int(flash));
	kLog.printf("  Clock Position:        %d\n", int(mode));
	kLog.printf("  Clock Color:        %d\n", int(colour));

	m_rktTimeFormat = timeFormat;
	m_rktDisplayBrightness = display;
	m_rktFlasherBrightness = flash;
	// Only "1" switches on, here and for the clock below: "true" or "yes" count as off. A missing
	// key has already become "1", so both are on by default.
	m_rktFlasherEnabled = flasher == "1";
	m_rktClockDisplayEnabled = clock == "1";
	m_rktClockDisplayPosition = mode;
	m_rktClockColor = colour;
}

// Without a CAN manager or a display coordinator this does nothing and logs nothing. The stored
// settings remain, so a later call can still send them.
void LNK25P2::PushDisplaySettings()
{
	CanFactory* can = CanManager();
	if (!can)
		return;
	auto displays = can->displayCoordinator();
	if (!displays)
		return;
	// The parameters have to be handed over before the push, which takes no values of its own.
	displays->setRKTParams(m_rktTimeFormat, m_rktDisplayBrightness, m_rktFlasherBrightness, m_rktFlasherEnabled,
			       m_rktClockDisplayEnabled, m_rktClockDisplayPosition, m_rktClockColor);
	displays->pushRKTParamsToDisplayXL();
}
