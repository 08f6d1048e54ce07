#include "IOcontroller.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>

#include "CallController.h"
#include "ConfigFile.h"
#include "GPIOlineInput.h"
#include "GPIOlineOutput.h"
#include "IOcontrollerInputs.h"
#include "IOcontrollerOutputBank.h"
#include "IOcontrollerOutputs.h"
#include "IoOutputRequests.h"
#include "KorvaneCall.h"
#include "KorvaneConfiguration.h"
#include "KorvaneExit.h"
#include "KorvaneLogger.h"
#include "KorvaneShared.h"
#include "KorvaneUtils.h"
#include "KrvUtilsDeviceType.h"
#include "SipMessageModule.h"
#include "LogSink.h"
#include "OrderMarks.h"
#include "PassBudget.h"

namespace {
const ModuleLog kLog{"iocontroller"};
}  // namespace

IOcontroller* IOcontroller::sp_ioControllerInstance = nullptr;

namespace {

class BankWait : public IoContactWait {
public:
	explicit BankWait(IOcontrollerInputs& bank) : bank_(bank) {}
	std::vector<GPIOlineInput*>* Wait(int ms) override { return bank_.Process(ms); }

private:
	IOcontrollerInputs& bank_;
};

class StackCallLine : public IoCallLine {
public:
	std::vector<sua_call_id> Calls(unsigned max) override
	{
		std::vector<sua_call_id> ids(max);
		unsigned count = max;
		if (sua_enum_calls(ids.data(), &count) != SM_SUCCESS)
			count = 0;
		ids.resize(std::min(count, max));
		return ids;
	}
	void Hangup(sua_call_id id) override { krv_call_hangup(&id); }
	[[nodiscard]] sm_status_t Call(int accId, sua_call_id* id, const std::string& extension, const std::string& terminal,
			 bool tls) override
	{
		return CallIONormal(accId, id, extension, terminal, tls);
	}
};

// CLOSE_INTERVAL_CONTACT_<n>: a decimal integer; anything else keeps 0.
int closeInterval(const HD::ConfigFile& file, unsigned n)
{
	std::string key = "CLOSE_INTERVAL_CONTACT_" + std::to_string(n);
	std::string text;
	if (!file.getValue(key, text))
		return 0;
	errno = 0;
	char* end = nullptr;
	long v = std::strtol(text.c_str(), &end, 10);
	while (end && (*end == ' ' || *end == '\t' || *end == '\r'))
		++end;
	if (text.empty() || errno || !end || *end || v < INT_MIN || v > INT_MAX) {
		kLog.warning(key + " is not a number: \"" + text + "\", using 0");
		return 0;
	}
	return int(v);
}

}  // namespace

KorvaneAppliance* IOcontroller::Create()
{
	return Instance();
}

IOcontroller* IOcontroller::Instance()
{
	if (!sp_ioControllerInstance)
		sp_ioControllerInstance = new IOcontroller(Parts{});  // lives as long as the process
	return sp_ioControllerInstance;
}

IOcontroller::IOcontroller(const Parts& parts) : parts_(parts)
{
	if (!parts_.inputs)
		parts_.inputs = &IOcontrollerInputs::Instance();
	if (!parts_.outputs)
		parts_.outputs = &IOcontrollerOutputs::Instance();
	if (!parts_.contacts) {
		ownContacts_ = std::make_unique<BankWait>(*parts_.inputs);
		parts_.contacts = ownContacts_.get();
	}
	if (!parts_.calls) {
		ownCalls_ = std::make_unique<StackCallLine>();
		parts_.calls = ownCalls_.get();
	}
	outputBank_ = std::make_unique<IOcontrollerOutputBank>(*parts_.outputs);
	// A door release or a beacon a command turned on must not stay on past
	// the process: commands not yet applied are dropped (never applied
	// first, to be undone at once) and every output goes off.
	wayOut().SetIdleOutputs([outputs = parts_.outputs] {
		if (const size_t dropped = IoOutputRequests::Instance().DropWaiting())
			kLog.warning("GPIO: " + std::to_string(dropped) + " waiting output commands dropped: the unit is leaving");
		outputs->SetIdle();
	});
	callOf_.fill(SUA_INVALID_ID);
	numChannels_ = 1;
	standaloneMode_ = false;
	ownedCallController_ = std::make_unique<CallController>();
	callController_ = ownedCallController_.get();
	CreateConfiguration();
	if (!sp_ioControllerInstance)
		sp_ioControllerInstance = this;
}

IOcontroller::~IOcontroller()
{
	if (sp_ioControllerInstance == this)
		sp_ioControllerInstance = nullptr;
}

void IOcontroller::CreateConfiguration()
{
	if (CheckForStandaloneMode()) {
		standaloneMode_ = true;
		configuration_ = std::make_unique<KorvaneConfiguration>(standalone_config_filename);
	} else {
		configuration_ = std::make_unique<KorvaneConfiguration>(sip_config_filename);
	}
}

void IOcontroller::Run()
{
	// Whatever a process before this one left on (a crash leaves a door
	// release closed) goes off first, not once the back-off has passed.
	parts_.outputs->SetIdle();
	RegistrationBackoff();
	while (Step()) {
	}
}

bool IOcontroller::Step()
{
	// Before this unit's own steps, which skip the base's.
	if (RebuildSipSideIfLost())
		return true;
	switch (applicationRunState_) {
	case APPLICATION_RUN_STATE_REGISTERED:
	case APPLICATION_RUN_STATE_MULTICAST_SETUP:
		// No streams and no tones on this unit.
		applicationRunState_ = APPLICATION_RUN_STATE_RUNNING;
		return true;
	default:
		return RunStep();
	}
}

void IOcontroller::ForgetSipSide()
{
	callOf_.fill(SUA_INVALID_ID);
}

void IOcontroller::RenewConfiguration()
{
	CreateConfiguration();
}

void IOcontroller::Startup()
{
	// The exact model is the board's.
	ReadDeviceType();
	kLog.printf("Startup - Starting %s Appliance\n", deviceType_.c_str());
	restart_ = true;
}

void IOcontroller::InitializeDevice()
{
	kLog.printf("InitializeDevice - Initializing %s Appliance\n", deviceType_.c_str());
	if (softReset_)
		return;
	Initialize();
	if (!configuration_)
		CreateConfiguration();
	configuration_->ComputeConfigChecksum();
	// A SIP side that does not start has asked for the exit, which leaves
	// through the way out.
	if (!StartSipSide("IOcontroller", true))
		return;
	restart_ = false;
}

sm_status_t IOcontroller::InitializeApp()
{
	// Logs its own failure; the next step fails with it.
	(void)CreateUserAgent();
	ua_.media_cfg_.no_vad = true;
	// Every contact may hold a call of its own.
	ua_.ua_cfg_.max_calls = kInputs;
	ua_.ua_cfg_.cb.on_reg_state = &IOcontroller::OnRegState;
	ua_.ua_cfg_.cb.on_transport_state = &KorvaneAppliance::OnTransportState;
	return InitializeUserAgent();
}

bool IOcontroller::ReadConfiguration()
{
	GetConfig();
	return true;
}

void IOcontroller::GetConfig()
{
	if (!configuration_)
		CreateConfiguration();
	configuration_->ReadCommonConfigurationItems();
	EnsureMqttStarted();
	configuration_->ReadNTPConfigurationItems();
	configuration_->ReadAccountConfigurationItems();
	UpdateWatchdogTimer();

	HD::ConfigFile device(standaloneMode_ ? standalone_config_filename : sip_config_filename);
	std::vector<KorvaneAccountConfiguration> accounts = configuration_->GetAccounts();
	if (!accounts.empty()) {
		const KorvaneAccountConfiguration& a = accounts.front();
		kLog.printf("Account Parameters (Port 1):\n");
		kLog.printf("  Account ID:        %s   Internal ID:   %d\n", a.GetAccountID().c_str(),
			    a.GetAccountInternalID());
		kLog.printf("  Local Port:        %s\n", a.GetAccountLocalPort().c_str());
		kLog.printf("  Account Username:  %s\n", a.GetAccountUsername().c_str());
		kLog.printf("  Account Password:  %s\n", a.GetAccountPassword().empty() ? "" : "********");
		kLog.printf("  Account Extension: %s\n", a.GetAccountExtension().c_str());
		kLog.printf("  Intercom Volume:   %s\n", configuration_->GetIntercomVolume(1).c_str());
		kLog.printf("  Port Type:         %s\n", a.GetPortType().c_str());
	}

	int count = std::min<int>(int(kInputs), parts_.inputs->Size());
	for (int n = 1; n <= count; ++n)
		*(*parts_.inputs)[n - 1] = closeInterval(device, unsigned(n));
}

void IOcontroller::RegisterDevice()
{
	applicationRunState_ = APPLICATION_RUN_STATE_REGISTERED;
	// No page output: nothing to end after a failed registration.
	RegisterAccounts(!sipEnabled_, [](unsigned) { return 0; });
}

void IOcontroller::ReadDeviceType()
{
	deviceType_ = KrvUtils::ReadDeviceType();
}

void IOcontroller::CheckRegistrationStatus(bool writeSipState)
{
	bool good = false;
	for (int id : registrar_.accountVector) {
		sua_acc_info info;
		if (sua_acc_get_info(id, &info) != SM_SUCCESS) {
			kLog.error("Registration Error....failed to get account info");
			continue;
		}
		if (info.status == 200) {
			good = true;
		} else {
			LoggerManager::getInstance()->log(KorvaneLogCategory::REGISTRATION,
							  "Account " + std::to_string(id) +
								  " is NOT REGISTERED....status code: " +
								  std::to_string(info.status));
			sm_check("sip", "Unable to renew registration", sua_acc_set_registration(id, true));
		}
	}
	if (writeSipState && configuration_)
		WriteSIPState(true, good);
}

void IOcontroller::ApplyVolumeChanges()
{
	kLog.info("   -- No restart needed");
}

void IOcontroller::BeforeConfigurationRestart()
{
	kLog.info("  Restarting");
}

void IOcontroller::CarryOutTakenCommands()
{
	KorvaneAppliance::CarryOutTakenCommands();
	// Once the unit is to leave, its outputs only go idle.
	if (StopAsked())
		return;
	IoOutputRequests& requests = IoOutputRequests::Instance();
	requests.Drain(*outputBank_, clock());
	// What follows (a check, a restart held by an update) drains nothing
	// until it ends: an output opened for a wiggle would stay open for it.
	requests.FinishWiggle(*outputBank_, clock());
}

void IOcontroller::OnRegState(sua_acc_id)
{
	if (sp_ioControllerInstance)
		sp_ioControllerInstance->ua_.updateSIPState_ = true;
}

void IOcontroller::ServeRunningPass()
{
	int callId = -1;
	UpdateWatchdogTimer();
	ProcessIOcontrollerInputSignals(callId);
}

std::vector<GPIOlineInput*>* IOcontroller::Process(unsigned timeoutMillisec)
{
	using std::chrono::milliseconds;
	PassBudget pass(clock(), milliseconds(timeoutMillisec));
	std::vector<GPIOlineInput*>* active = nullptr;
	do {
		long long wait = pass.Wait(kRequestPollMs);
		int32_t next = GPIOlineOutput::GetNextExpiryMsec();
		if (next != GPIOlineOutput::EMPTY && next < wait)
			wait = std::max(next, 0);
		if (const auto due = IoOutputRequests::Instance().NextDue(clock()))
			wait = std::min<long long>(wait, std::chrono::ceil<milliseconds>(*due).count());
		active = parts_.contacts->Wait(int(wait));
		if (IoOutputRequests::Instance().Pending() > 0)
			OrderMarks::Reached(OrderMark::OutputCommandsWait);
		// A stop switches nothing on: what waits is dropped on the way out.
		if (StopAsked())
			break;
		IoOutputRequests::Instance().Drain(*outputBank_, clock());
		IOcontrollerOutputs::ResetExpired();
		pass.Waited(wait);
	} while (active->empty() && !pass.Over());
	return active;
}

unsigned IOcontroller::IndexOf(const GPIOlineInput* input) const
{
	int count = std::min<int>(int(kInputs), parts_.inputs->Size());
	for (int i = 0; i < count; ++i) {
		if ((*parts_.inputs)[i] == input)
			return unsigned(i);
	}
	return kInputs;
}

void IOcontroller::EndCallOf(unsigned index)
{
	sua_call_id mine = callOf_[index];
	if (mine == SUA_INVALID_ID)
		return;
	std::vector<sua_call_id> calls = parts_.calls->Calls(kInputs);
	for (auto it = calls.rbegin(); it != calls.rend(); ++it) {
		if (*it != mine)
			continue;
		kLog.info("GPIO:Disconnecting call with call ID " + std::to_string(mine));
		parts_.calls->Hangup(mine);
		break;
	}
	callOf_[index] = SUA_INVALID_ID;
}

void IOcontroller::ProcessIOcontrollerInputSignals(int& callId)
{
	std::vector<GPIOlineInput*>* active = Process(kPassBudgetMs);
	while (!active->empty()) {
		GPIOlineInput* input = active->front();
		active->erase(active->begin());
		bool held = input->IsHeld();
		kLog.printf("GPIO:Input on terminal %d GPIO %u was activated and the button is %s\n",
			    input->GetTerminalId(), input->GetGPIOId(), held ? "DN" : "UP");
		if (registrar_.accountVector.empty()) {
			kLog.warning("GPIO:Not Registered - cannot place call");
			continue;
		}
		unsigned index = IndexOf(input);
		if (index < kInputs)
			EndCallOf(index);

		std::string extension = input->IsPTT() && !held ? "0000070" : "0000071";
		int account = registrar_.accountVector.front();
		// The call goes to what follows the first ":", so the URI keeps its
		// scheme: without it the port would be taken for the host.
		if (configuration_)
			g_account_reg_uri = configuration_->GetRegURI();
		bool tls = configuration_ && configuration_->GetTLSEnabled();
		sua_call_id id = SUA_INVALID_ID;
		sm_status_t status =
			parts_.calls->Call(account, &id, extension, std::to_string(input->GetTerminalId()), tls);
		if (status != SM_SUCCESS || id == SUA_INVALID_ID) {
			kLog.warning("GPIO:Failed to call " + extension + "IO (Normal) using account " + std::to_string(account));
			continue;
		}
		callId = id;
		// The stack reuses ids of ended calls: only the newest owner keeps one.
		for (sua_call_id& other : callOf_) {
			if (other == id)
				other = SUA_INVALID_ID;
		}
		if (index < kInputs)
			callOf_[index] = id;
		kLog.info("GPIO:Success calling " + extension + "IO (Normal) using account " +
						     std::to_string(account) + " call id " + std::to_string(id));
	}
}
