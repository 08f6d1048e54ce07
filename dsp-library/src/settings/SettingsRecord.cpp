/*
 * Turns a failed RapidJSON assertion into a cereal exception, which SettingsModel catches when
 * saving or loading, and defines three mChangePresetName overloads that do nothing.
 */
#include "zeltadsp/SettingsRecord.h"

#include "zeltadsp/InputValidator.h"

namespace zeltadsp {

void rapidJsonAssertFailed(const char* text)
{
	throw cereal::RapidJSONException(text);
}

}  // namespace zeltadsp

void InputValidator::mChangePresetName(AmpChannel&, ePresetOverwiteMode) {}
void InputValidator::mChangePresetName(AmpAnalogChannelG1&, ePresetOverwiteMode) {}
void InputValidator::mChangePresetName(AmpAnalogChannelG2&, ePresetOverwiteMode) {}
