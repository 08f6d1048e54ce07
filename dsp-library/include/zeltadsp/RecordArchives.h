#pragma once
// The archives of the settings-file records (cereal's JSON archives); the
// records themselves are in zeltadsp/SettingsRecord.h.
namespace cereal {
class JSONOutputArchive;
class JSONInputArchive;
}  // namespace cereal
