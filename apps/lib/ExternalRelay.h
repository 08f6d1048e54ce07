#pragma once
// A relay on a GPIO line that the personality closes during calls and pages
// when its configuration enables it.
#include <string>

class ExternalRelay {
public:
	static constexpr unsigned kGpioVoIP = 68;
	static constexpr unsigned kGpioZR = 44;
	static constexpr unsigned kGpioZR450P1 = 69;
	static constexpr unsigned kGpioZR450P2 = 45;

	explicit ExternalRelay(unsigned relayGPIO);
	~ExternalRelay();
	ExternalRelay(const ExternalRelay&) = delete;
	ExternalRelay& operator=(const ExternalRelay&) = delete;

	// Enabled when the key reads "ENABLED", disabled otherwise.
	void Configure(std::string configFile, std::string extRelayKeyStr);
	void Enable();
	void Disable();
	bool IsEnabled() const { return enabled_; }

	// 1 closes the relay, anything else opens it; nothing while disabled.
	void Set(unsigned dir);

private:
	unsigned relayGPIO_;
	std::string relayPath_;
	bool enabled_ = false;
	int ext_relay_fd_ = -1;
};
