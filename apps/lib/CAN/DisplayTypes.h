#pragma once
// Settings and message enumerations shared by the wall display, the large
// colour display, the strobe and the personalities that configure them.
#include <cstdint>

#include "FirmwareData.h"

enum eTIMEFORMAT : uint8_t {
	eTIMEFORMAT_12HR = 0,
	eTIMEFORMAT_12HR_NOSEC = 1,
	eTIMEFORMAT_24HR = 2,
	eTIMEFORMAT_24HR_NOSEC = 3,
};

enum eDisBrightness : uint8_t { eDisBriHigh = 0, eDisBriMed = 1, eDisBriLow = 2, eDisBriOff = 3, eDisBriMAX = 4 };

enum eFlashBrightness : uint8_t { eFlashBriHigh = 0, eFlashBriMed = 1, eFlashBriLow = 2, eFlashBriMAX = 3 };

enum eDISMODE : uint8_t {
	eDISMODE_CLOCK = 0,
	eDISMODE_MSG = 1,
	eDISMODE_MSG_DUAL = 2,
	eDISMODE_MSG_CLOCK_TOP = 3,
	eDISMODE_MSG_CLOCK_BOTTOM = 4,
	eDISMODE_MAX = 5,
};

// Flasher colour.
enum eColor : uint8_t {
	eColorWhite = 0,
	eColorRed = 1,
	eColorAmber = 2,
	eColorOrange = 3,
	eColorYellow = 4,
	eColorGreen = 5,
	eColorBlue = 6,
	eColorViolet = 7,
	eColorMAX = 8,
};

enum eFlashPattern : uint8_t {
	eFP_OFF = 0,
	eFP_SLOW = 1,
	eFP_FAST = 2,
	eFP_DOUBLE = 3,
	eFP_TRIPPLE = 4,
	eFP_QUAD = 5,
	eFP_ON = 6,
	eFP_MAX = 7,  // in a message: leave the flasher as it is
};

// A higher number outranks a lower one.
enum ePriority : uint8_t {
	eLowest = 0,
	eVeryLow = 1,
	eLow = 2,
	eMed = 3,
	eHigh = 4,
	eExclusive = 5,
	eFullscreen = 6,
};

// Clock colour of the large display: an index into COLORS.
enum eClockColor : uint8_t {
	eClockColor_Magenta = 0,
	eClockColor_Pink,
	eClockColor_DeepPink,
	eClockColor_Red,
	eClockColor_Orange,
	eClockColor_Amber,
	eClockColor_Yellow,
	eClockColor_Lime,
	eClockColor_YellowGreen,
	eClockColor_Green,
	eClockColor_SpringGreen,
	eClockColor_Turquoise,
	eClockColor_Cyan,
	eClockColor_Ocean,
	eClockColor_BlueViolet,
	eClockColor_Blue,
	eClockColor_Indigo,
	eClockColor_Violet,
	eClockColor_White,
	eClockColor_MAX,
};

// A palette entry: the colour as markup names it and as the display's
// LEDs render it (the LEDs need a different mix to look the same).
struct Color {
	const char* name;
	uint8_t html_r, html_g, html_b;
	uint8_t led_r, led_g, led_b;
};

extern const Color COLORS[eClockColor_MAX];

// Large display settings.
struct DisplayXLParams {
	eTIMEFORMAT timeFormat = eTIMEFORMAT_12HR;
	eDisBrightness displayBrightness = eDisBriHigh;
	eFlashBrightness flasherBrightness = eFlashBriHigh;
	bool flasherEnabled = true;
	bool clockDisplayEnabled = true;
	eDISMODE clockDisplayPosition = eDISMODE_CLOCK;
	eClockColor clockColor = eClockColor_Red;
};

// Port number under which every display and the strobe are addressed.
constexpr uint8_t kDisplayPortNumber = 25;
// Scroll speed sent with every text.
constexpr uint8_t kDisplayScrollSpeed = 25;
