/*
 * Maps brightness words from settings to enum values by exact, case-sensitive table lookup, so
 * "High" is as unknown as a misspelt word.
 */
#include "DisplaySettingsText.h"
#include "LogSink.h"

#include <cstdio>
#include <map>

namespace {
const ModuleLog kLog{"CAN"};
}  // namespace

eDisBrightness DisplayBrightnessFromText(const std::string& word)
{
	static const std::map<std::string, eDisBrightness> table = {
		{"high", eDisBriHigh}, {"medium", eDisBriMed}, {"low", eDisBriLow}, {"off", eDisBriOff}};
	auto it = table.find(word);
	if (it == table.end()) {
		kLog.printf("No match found for display brightness %s\n", word.c_str());
		return eDisBriMed;
	}
	return it->second;
}

eFlashBrightness FlasherBrightnessFromText(const std::string& word)
{
	// There is no "off" for the flasher: that word, valid for the display above, logs a line here
	// and gives eFlashBriMed.
	static const std::map<std::string, eFlashBrightness> table = {
		{"high", eFlashBriHigh}, {"medium", eFlashBriMed}, {"low", eFlashBriLow}};
	auto it = table.find(word);
	if (it == table.end()) {
		kLog.printf("No match found for flasher brightness %s\n", word.c_str());
		return eFlashBriMed;
	}
	return it->second;
}
