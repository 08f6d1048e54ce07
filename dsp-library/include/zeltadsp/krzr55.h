#pragma once
// The bare network-amplifier model: downloads its program and keeps the
// settings path; it has no blocks and never reads or writes a file.
#include <string>

class krzr55 {
public:
	explicit krzr55(std::string settingsPath);
	virtual ~krzr55();

	const std::string& mGetSettingsPath() const { return _SettingsPath; }

private:
	std::string _SettingsPath;
};
