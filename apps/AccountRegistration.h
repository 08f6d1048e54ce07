#pragma once
// Registration of the configured SIP accounts, with the device and station
// back-off, and the 5-second registration check timer.
//
// The personality owns one AccountRegistrar: RegistrationBackoff() before
// its state machine starts, SetupRegistrationTimer() among its common
// timers, Register() when it registers; the run loop calls
// CheckRegistrationStatus() after the timer fired.
#include <functional>
#include <string>
#include <vector>

#include "RegistrationBackoff.h"
#include "SipLayer.h"
#include "platform/Clock.h"

class KorvaneConfiguration;
class KorvaneAccountConfiguration;

class AccountRegistrar {
public:
	using AddAccountFn = std::function<sm_status_t(const sua_acc_config&, bool isDefault, sua_acc_id*)>;

	struct Hooks {
		std::function<void()> petWatchdog;
		// The one-line pipe to the MQTT side; told "send_ip" after a
		// registration that went well.
		std::function<void(const std::string&)> writeToPipe;
		// Adds an account to the SIP layer (default: sua_acc_add).
		AddAccountFn addAccount;
		// A stop was asked: the device back-off ends early.
		std::function<bool()> stopAsked;
	};

	AccountRegistrar(std::string macAddr, bool standaloneMode, Hooks hooks = {},
			 platform::Clock* clock = nullptr);

	// Device back-off before the run loop (reads the back-off file).
	void RegistrationBackoff();
	void GetBackoffParamsFromFile();

	// Adds every configured account with an id, in list order, each after
	// its station back-off when `useBackoff`; stores each SIP account id in
	// the configuration. Returns the last non-zero account status, else 0.
	[[nodiscard]] sm_status_t Register(KorvaneConfiguration& configuration, sua_transport_id transportId, bool useBackoff = true);
	// Adds one account; on success stores its id in *accountId and
	// accountVector.
	[[nodiscard]] sm_status_t RegisterAccount(const KorvaneAccountConfiguration* account, int* accountId,
				    const KorvaneConfiguration& configuration, sua_transport_id transportId);

	RegistrationParams params_;
	std::vector<int> accountVector;
	std::string macAddr;
	bool standaloneMode_;

private:
	void pet() const;
	platform::Clock& clock() const;

	Hooks hooks_;
	platform::Clock* clock_;
};

// Arms the registration check entry g_timer_reg (id 1) on g_timer, 5 s
// ahead; each time it fires (on the run loop, which polls the heap) it
// calls `due`, which outlives the entry. An entry that cannot be allocated
// ends the process with status 1.
void SetupRegistrationTimer(const std::function<void()>* due);
// Timer callback: calls the entry's `due` and re-arms the entry 5 s ahead.
void RegistrationCheckTimer(KorvaneTimerHeap* heap, KorvaneTimerEntry* entry);

// The port number of the first account whose extension is `extension`;
// 0, with a warning, when there is none.
unsigned LookupPortFromExtension(const KorvaneConfiguration& configuration, const std::string& extension);
