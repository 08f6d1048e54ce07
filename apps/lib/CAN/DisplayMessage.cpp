#include "DisplayMessage.h"
#include "LogSink.h"

#include <cerrno>
#include <cstdlib>
#include <iostream>
#include <limits>
#include <utility>

#include <map>
#include <rapidjson/error/en.h>
#include <rapidjson/reader.h>

namespace {
const ModuleLog kLog{"CAN"};
}  // namespace

namespace {

// In place: the reader then needs no stack of its own (its lazily
// allocated stack is used with a null base). Encoding validation turns
// bytes that are not UTF-8 into a parse error.
constexpr unsigned kParseFlags = rapidjson::kParseInsituFlag | rapidjson::kParseValidateEncodingFlag;
// The reader recurses per level; a message line has one.
constexpr int kMaxNesting = 16;

bool nestedTooDeep(const std::string& text)
{
	int depth = 0;
	bool inString = false;
	for (std::size_t i = 0; i < text.size(); ++i) {
		const char c = text[i];
		if (inString) {
			if (c == '\\')
				++i;
			else if (c == '"')
				inString = false;
		} else if (c == '"') {
			inString = true;
		} else if (c == '[' || c == '{') {
			if (++depth > kMaxNesting)
				return true;
		} else if (c == ']' || c == '}') {
			--depth;
		}
	}
	return false;
}

// Collects the string members of the top-level object; anything else in
// the line is checked for form and otherwise ignored.
struct TopLevelStrings : rapidjson::BaseReaderHandler<rapidjson::UTF8<>, TopLevelStrings> {
	std::map<std::string, std::string> fields;
	int depth = 0;
	bool objectAtTop = false;
	bool haveKey = false;
	std::string key;

	bool Default()
	{
		haveKey = false;
		return true;
	}
	bool String(const char* s, rapidjson::SizeType n, bool)
	{
		if (depth == 1 && objectAtTop && haveKey)
			fields.emplace(key, std::string(s, n));  // the first of duplicate keys holds
		haveKey = false;
		return true;
	}
	bool Key(const char* s, rapidjson::SizeType n, bool)
	{
		if (depth == 1)
			key.assign(s, n);
		haveKey = depth == 1;
		return true;
	}
	bool StartObject()
	{
		if (depth == 0)
			objectAtTop = true;
		++depth;
		haveKey = false;
		return true;
	}
	bool EndObject(rapidjson::SizeType)
	{
		--depth;
		haveKey = false;
		return true;
	}
	bool StartArray()
	{
		++depth;
		haveKey = false;
		return true;
	}
	bool EndArray(rapidjson::SizeType)
	{
		--depth;
		haveKey = false;
		return true;
	}
};

std::string stringField(const TopLevelStrings& doc, const char* key)
{
	auto it = doc.fields.find(key);
	return it == doc.fields.end() ? std::string() : it->second;
}

// An optional minus and digits only; range is checked where it is converted.
bool isDecimal(const std::string& text)
{
	std::size_t i = text[0] == '-' ? 1 : 0;
	if (i == text.size())
		return false;
	for (; i < text.size(); ++i)
		if (text[i] < '0' || text[i] > '9')
			return false;
	return true;
}

}  // namespace

DisplayMessage::DisplayMessage(std::stringstream& line)
{
	const std::string text = line.str();
	if (text.size() > kMaxLineBytes) {
		kLog.out() << "Display: JSON Error line of " << text.size() << " bytes is too long" << std::endl;
		return;
	}
	if (nestedTooDeep(text)) {
		kLog.out() << "Display: JSON Error nested deeper than " << kMaxNesting << " levels" << std::endl;
		return;
	}
	// The UTF-8 check reads the whole of a multi-byte sequence before it
	// looks at the bytes; a sequence cut by the end reads up to three more.
	std::string buffer = text + std::string(4, '\0');
	rapidjson::InsituStringStream in(buffer.data());
	rapidjson::Reader reader;
	TopLevelStrings doc;
	const rapidjson::ParseResult ok = reader.Parse<kParseFlags>(in, doc);
	if (!ok) {
		kLog.out() << "Display: JSON Error " << ok.Code() << " (" << rapidjson::GetParseError_En(ok.Code())
			  << ")" << std::endl;
		return;
	}

	_Id = stringField(doc, "id");
	_creator = stringField(doc, "creator");
	_priority = stringField(doc, "priority");
	_expires = stringField(doc, "expires");
	_duration = stringField(doc, "duration");
	_zones = stringField(doc, "zones");
	_stations = stringField(doc, "stations");
	_text = stringField(doc, "text");
	_background_color = stringField(doc, "background_color");
	_font = stringField(doc, "font");
	_font_style = stringField(doc, "font_style");
	_font_size = stringField(doc, "font_size");
	_font_color = stringField(doc, "font_color");
	_type = stringField(doc, "type");
	_image_type = stringField(doc, "image_type");
	_flasher_pattern = stringField(doc, "flasher_pattern");
	_flasher_num_pattern_cycles = stringField(doc, "flasher_num_pattern_cycles");
	_flasher_color = stringField(doc, "flasher_color");
	_station_type_filter = stringField(doc, "station_type_filter");
	_message_image = stringField(doc, "message_image");
	_image_priority = stringField(doc, "image_priority");

	priority = stringToPriority(_priority);
	expires = stringToTime(_expires);
	pattern = stringToeFlashPatter(_flasher_pattern);
	cycles = stringToFlasherCycles(_flasher_num_pattern_cycles);
	color = stringToeColor(_flasher_color);
	flasherBrightness = eFlashBriMed;
	flasher = FlasherStrobe(color, flasherBrightness, pattern, cycles);
	// A count that is no number is no cycles: the message still shows, and
	// the field is logged for whoever wrote it.
	if (!_flasher_num_pattern_cycles.empty() && !isDecimal(_flasher_num_pattern_cycles))
		kLog.out() << "Display: JSON Error flasher_num_pattern_cycles is not a number: "
			  << _flasher_num_pattern_cycles << std::endl;
}

eColor DisplayMessage::stringToeColor(const std::string& text)
{
	static const std::pair<const char*, eColor> table[] = {
		{"white", eColorWhite}, {"red", eColorRed},	  {"amber", eColorAmber}, {"orange", eColorOrange},
		{"yellow", eColorYellow}, {"green", eColorGreen}, {"blue", eColorBlue},	  {"violet", eColorViolet},
	};
	for (const auto& [name, value] : table)
		if (text == name)
			return value;
	kLog.out() << "No match found for Color returning Max" << text << std::endl;
	return eColorMAX;
}

eFlashPattern DisplayMessage::stringToeFlashPatter(const std::string& text)
{
	static const std::pair<const char*, eFlashPattern> table[] = {
		{"off", eFP_OFF},	   {"slow", eFP_SLOW}, {"fast", eFP_FAST},	{"double", eFP_DOUBLE},
		{"triple", eFP_TRIPPLE}, {"quad", eFP_QUAD}, {"no-change", eFP_MAX},
	};
	for (const auto& [name, value] : table)
		if (text == name)
			return value;
	kLog.out() << "No match found for flasher pattern " << text << std::endl;
	return eFP_MAX;
}

uint16_t DisplayMessage::stringToFlasherCycles(const std::string& text)
{
	// Absent or not a decimal number: no cycles, and the message still shows.
	if (text.empty())
		return 0;
	errno = 0;
	char* end = nullptr;
	const long long v = std::strtoll(text.c_str(), &end, 10);
	if (errno != 0 || end == text.c_str() || *end != '\0' || v < 0 || v > 65535)
		return 0;
	return static_cast<uint16_t>(v);
}

time_t DisplayMessage::stringToTime(const std::string& text)
{
	if (text == "0000-00-00 00:00:00")
		return std::numeric_limits<time_t>::max();
	tm t{};
	if (text.empty() || strptime(text.c_str(), "%Y-%m-%d %H:%M:%S", &t) == nullptr)
		return 0;
	t.tm_isdst = -1;
	const time_t v = mktime(&t);
	return v == static_cast<time_t>(-1) ? 0 : v;
}

ePriority DisplayMessage::stringToPriority(const std::string& text)
{
	if (text.size() == 1 && text[0] >= '0' && text[0] <= '6')
		return static_cast<ePriority>(text[0] - '0');
	kLog.out() << "No match found for message priority returning Lowest" << text << std::endl;
	return eLowest;
}
