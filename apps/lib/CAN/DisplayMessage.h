#pragma once
// One display message: a line of the message file (a JSON object whose
// values are all strings) and the values the displays need from it.
#include <cstdint>
#include <ctime>
#include <sstream>
#include <string>

#include "DisplayTypes.h"
#include "FlasherStrobe.h"

class DisplayMessage {
public:
	// Longest line taken; a longer one is refused like invalid JSON, so a
	// runaway file cannot make the appliance hold it in memory.
	static constexpr std::size_t kMaxLineBytes = 16384;

	DisplayMessage() = default;
	explicit DisplayMessage(std::stringstream& line);
	virtual ~DisplayMessage() = default;
	DisplayMessage(const DisplayMessage&) = default;
	DisplayMessage& operator=(const DisplayMessage&) = default;

	// A message expiring exactly now still shows.
	bool HasExpired(time_t now) const { return expires < now; }

	const std::string& mGetId() const { return _Id; }
	const std::string& mGettext() const { return _text; }
	ePriority Getpriority() const { return priority; }
	const FlasherStrobe& mGetFlasherStrobe() const { return flasher; }
	time_t mGetExpires() const { return expires; }

	static eColor stringToeColor(const std::string& text);
	static eFlashPattern stringToeFlashPatter(const std::string& text);
	static uint16_t stringToFlasherCycles(const std::string& text);
	static time_t stringToTime(const std::string& text);
	static ePriority stringToPriority(const std::string& text);

	std::string _Id, _creator, _priority, _expires, _duration, _zones, _stations, _text, _background_color,
		_font, _font_style, _font_size, _font_color, _type, _image_type, _flasher_pattern,
		_flasher_num_pattern_cycles, _flasher_color, _station_type_filter, _message_image, _image_priority;

	ePriority priority = eLowest;
	eFlashPattern pattern = eFP_MAX;
	uint16_t cycles = 0;
	eColor color = eColorMAX;
	time_t expires = 0;  // long past: a message that was not read counts as expired
	FlasherStrobe flasher;
	eFlashBrightness flasherBrightness = eFlashBriMed;
};
