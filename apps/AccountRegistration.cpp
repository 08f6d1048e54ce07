/*
 * Adds the configured accounts to the SIP layer and keeps a repeating check of their registration
 * going. Register() walks the account list, waits out the station back-off, and has
 * RegisterAccount() build the settings from params_ and the configuration; the ids go back into
 * the configuration and into accountVector. RegistrationBackoff() and GetBackoffParamsFromFile()
 * work on the same params_, so they have to run before Register() for their values to reach the
 * accounts. The timer functions stand apart and share the global entry g_timer_reg.
 */
#include "AccountRegistration.h"

#include "KorvaneConfiguration.h"
#include "KorvaneExit.h"
#include "KorvaneLogger.h"
#include "KorvaneShared.h"
#include "LogSink.h"

#include <cstdlib>

namespace {

constexpr long kRegistrationCheckSeconds = 5;

const ModuleLog kLog{"sip"};

}  // namespace

AccountRegistrar::AccountRegistrar(std::string mac, bool standaloneMode, Hooks hooks, platform::Clock* clock)
	: macAddr(std::move(mac)), standaloneMode_(standaloneMode), hooks_(std::move(hooks)), clock_(clock)
{
	if (!hooks_.addAccount)
		hooks_.addAccount = [](const sua_acc_config& cfg, bool isDefault, sua_acc_id* id) {
			return sua_acc_add(&cfg, isDefault, id);
		};
}

void AccountRegistrar::pet() const
{
	if (hooks_.petWatchdog)
		hooks_.petWatchdog();
}

platform::Clock& AccountRegistrar::clock() const
{
	// Without a clock of its own the registrar asks for the platform's at each use, so no pointer
	// to it is kept.
	return clock_ ? *clock_ : platform::clock();
}

void AccountRegistrar::RegistrationBackoff()
{
	::RegistrationBackoff(params_, macAddr, standaloneMode_, hooks_.petWatchdog, clock(), hooks_.stopAsked);
}

void AccountRegistrar::GetBackoffParamsFromFile()
{
	::GetBackoffParamsFromFile(params_, standaloneMode_);
}

sm_status_t AccountRegistrar::Register(KorvaneConfiguration& configuration, sua_transport_id transportId,
				       bool useBackoff)
{
	// A vector of its own, so storing ids in the configuration inside the loop cannot disturb the
	// iteration.
	const std::vector<KorvaneAccountConfiguration> accounts = configuration.GetAccounts();
	// Seeded again on every registration, so each replays the same waits.
	SeedBackoffFromMac(macAddr);
	kLog.info("ACC_ITER size = " + std::to_string(accounts.size()));

	sm_status_t result = SM_SUCCESS;
	for (size_t pos = 0; pos < accounts.size(); ++pos) {
		const KorvaneAccountConfiguration& account = accounts[pos];
		if (account.GetAccountID().empty())
			continue;
		// A stop leaves at once; what registered so far is unregistered.
		if (hooks_.stopAsked && hooks_.stopAsked())
			break;
		if (useBackoff) {
			// This thread cannot pet the watchdog while it sleeps, so it does so right before the
			// wait.
			pet();
			clock().sleepFor(StationBackoffTime(params_));
		}
		// An account the layer refused keeps no id that could name another.
		int id = SUA_INVALID_ID;
		sm_status_t status = RegisterAccount(&account, &id, configuration, transportId);
		// The position counts skipped accounts too: if the second of three has no id, the third is
		// stored under 2, not 1.
		configuration.SetAccountInternalID(static_cast<unsigned>(pos), id);
		// The last account decides; each failure is logged where it happens.
		result = status;
	}
	if (result == SM_SUCCESS && hooks_.writeToPipe)
		hooks_.writeToPipe("send_ip");
	return result;
}

sm_status_t AccountRegistrar::RegisterAccount(const KorvaneAccountConfiguration* account, int* accountId,
					      const KorvaneConfiguration& configuration, sua_transport_id transportId)
{
	sua_acc_config cfg;
	sua_acc_config_default(&cfg);
	pet();

	const std::string& id = account->GetAccountID();
	cfg.id = id;
	cfg.reg_uri = configuration.GetRegURI();
	sua_acc_cred_info cred;
	// The wildcard realm lets this one credential answer a challenge from whatever realm the
	// server names.
	cred.realm = "*";
	cred.scheme = "Digest";
	cred.username = account->GetAccountUsername();
	cred.data_type = 0;
	cred.data = account->GetAccountPassword();
	cfg.cred_info = {cred};
	cfg.publish_enabled = false;
	cfg.reg_timeout = params_.regTimeout_;
	cfg.reg_retry_interval = params_.regRetryInterval_;
	cfg.reg_first_retry_interval = params_.regFirstRetryInterval_;
	cfg.reg_always_retry = params_.regAlwaysRetry_;
	cfg.register_on_acc_add = true;
	cfg.transport_id = transportId;
	const bool srtp = configuration.GetSRTPEnabled();
	const bool tls = configuration.GetTLSEnabled();
	cfg.use_srtp = srtp ? SUA_SRTP_OPTIONAL : SUA_SRTP_DISABLED;
	cfg.srtp_secure_signaling = tls ? 1 : 0;

	kLog.log(KorvaneLogCategory::REGISTRATION, "\n\tID: " + id + "\n\tREG_URI: " + cfg.reg_uri + "\n");
	kLog.log(KorvaneLogCategory::REGISTRATION, "Account " + id +
			(srtp ? " is using encrypted voice (SRTP)" : " is using unencrypted voice (RTP)"));
	kLog.log(KorvaneLogCategory::REGISTRATION, "Account " + id +
			(tls ? " is using secured signaling (TLS)" : " is using unsecured signaling (UDP)"));
	kLog.log(KorvaneLogCategory::REGISTRATION, "Registration Timeout: " + std::to_string(cfg.reg_timeout));
	kLog.log(KorvaneLogCategory::REGISTRATION, "Registration Retry Interval: " + std::to_string(cfg.reg_retry_interval));
	kLog.log(KorvaneLogCategory::REGISTRATION, "Registration First Retry Interval: " + std::to_string(cfg.reg_first_retry_interval));

	// A local id, so that on failure *accountId keeps the SUA_INVALID_ID that Register() put
	// there.
	sua_acc_id added = SUA_INVALID_ID;
	sm_status_t status = hooks_.addAccount(cfg, true, &added);
	if (status != SM_SUCCESS) {
		kLog.error("RegisterAccount: Error Adding PJSUA Account     status " + std::to_string(status));
		return status;
	}
	*accountId = added;
	// HBX deletes the accounts listed here after a failed registration, so an id that is added but
	// not listed would stay behind in the SIP layer.
	accountVector.push_back(added);
	return status;
}

void SetupRegistrationTimer(const std::function<void()>* due)
{
	if (!g_timer_reg) {
		g_timer_reg = static_cast<KorvaneTimerEntry*>(std::calloc(1, sizeof(KorvaneTimerEntry)));
		if (!g_timer_reg) {
			kLog.error("SetupRegistrationTimer: g_timer_reg calloc failed");
			KorvaneExit(1);
			return;
		}
	} else if (sm_timer_entry_running(g_timer_reg) && g_timer) {
		// Set up again after a restart of the user agent: one entry only.
		sm_timer_heap_cancel(g_timer, g_timer_reg);
	}
	// The entry holds the bare pointer; user_data is not const, hence the cast, and
	// RegistrationCheckTimer() turns it back into a const pointer before use.
	sm_timer_entry_init(g_timer_reg, 1, const_cast<std::function<void()>*>(due), &RegistrationCheckTimer);
	KorvaneTimeVal delay{kRegistrationCheckSeconds, 0};
	sm_status_t status = sm_timer_heap_schedule(g_timer, g_timer_reg, &delay);
	if (status != SM_SUCCESS)
		kLog.error("SetupRegistrationTimer: Failed to create timer    status " + std::to_string(status));
}

void RegistrationCheckTimer(KorvaneTimerHeap* heap, KorvaneTimerEntry* entry)
{
	// A null or empty `due` is passed over, yet the entry is still armed again.
	if (const auto* due = static_cast<const std::function<void()>*>(entry->user_data); due && *due)
		(*due)();
	// Counted from the end of `due`: if that takes 2 s, the checks start 7 s apart.
	KorvaneTimeVal delay{kRegistrationCheckSeconds, 0};
	// Without the next check the registration is never watched again.
	sm_status_t status = sm_timer_heap_schedule(heap, entry, &delay);
	if (status != SM_SUCCESS)
		kLog.error("RegistrationCheckTimer: Failed to reschedule timer    status " + std::to_string(status));
}

// The comparison is on exact text, so "0101" does not match "101".
unsigned LookupPortFromExtension(const KorvaneConfiguration& configuration, const std::string& extension)
{
	for (const auto& account : configuration.GetAccounts()) {
		if (account.GetAccountExtension() == extension)
			return account.GetPortNumber();
	}
	kLog.warning("LookupPortFromExtension not found for extension " + extension);
	return 0;
}
