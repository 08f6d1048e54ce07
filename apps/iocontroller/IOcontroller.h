#pragma once
// The I/O controller: no audio, one SIP account. Each change of its eight
// contact inputs becomes a short call without media to the server; the
// server drives the eight outputs with NOTIFY commands, and the run loop
// ends the timed ones.
#include <array>
#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include "KorvaneAppliance.h"
#include "SipLayer.h"

class CallController;
class GPIOlineInput;
class IOcontrollerInputs;
class IOcontrollerOutputs;
class IoOutputBank;

// Where the run loop waits for its contacts: the input bank on the device.
class IoContactWait {
public:
	virtual ~IoContactWait() = default;
	// Active inputs after waiting at most ms; the caller empties the list.
	virtual std::vector<GPIOlineInput*>* Wait(int ms) = 0;
};

// The SIP stack as the contact calls use it.
class IoCallLine {
public:
	virtual ~IoCallLine() = default;
	// Calls the stack holds now, at most `max`.
	virtual std::vector<sua_call_id> Calls(unsigned max) = 0;
	virtual void Hangup(sua_call_id id) = 0;
	// A call without media to `extension` + `terminal` at the registrar.
	[[nodiscard]] virtual sm_status_t Call(int accId, sua_call_id* id, const std::string& extension, const std::string& terminal,
				 bool tls) = 0;
};

class IOcontroller : public KorvaneAppliance {
public:
	static constexpr unsigned kInputs = 8;
	static constexpr int kPassBudgetMs = 1000;
	// NOTIFY output commands arrive on the SIP thread; the wait is cut into
	// slices so that they reach the outputs without waiting out the pass.
	static constexpr int kRequestPollMs = 50;

	static KorvaneAppliance* Create();
	static IOcontroller* Instance();

	// The parts it drives; null ones take the device's own.
	struct Parts {
		IOcontrollerInputs* inputs = nullptr;
		IOcontrollerOutputs* outputs = nullptr;
		IoContactWait* contacts = nullptr;  // default: the input bank
		IoCallLine* calls = nullptr;        // default: the SIP stack
	};
	explicit IOcontroller(const Parts& parts);
	~IOcontroller() override;

	void Run() override;
	void Startup() override;
	void InitializeDevice() override;
	void RegisterDevice() override;
	void ReadDeviceType() override;
	[[nodiscard]] sm_status_t InitializeApp() override;
	void CheckRegistrationStatus(bool writeSipState) override;
	int GetBaseVolume(unsigned) override { return 0; }
	void SetBaseVolume(int, unsigned) override {}

	void GetConfig();
	// Waits for inputs, applies output commands and ends timed outputs,
	// for at most `timeoutMillisec` on the clock; at once for a stop.
	std::vector<GPIOlineInput*>* Process(unsigned timeoutMillisec);
	void ProcessIOcontrollerInputSignals(int& callId);

	static void OnRegState(sua_acc_id accId);

	// One step of Run(); false once the loop ends.
	bool Step();

protected:
	bool ReadConfiguration() override;
	void ServeRunningPass() override;
	// What the restart decided: no volumes to apply here, only its line.
	void ApplyVolumeChanges() override;
	void BeforeConfigurationRestart() override;
	// The output commands taken go to the outputs too.
	void CarryOutTakenCommands() override;

	// The configuration of the mode the unit runs in.
	void CreateConfiguration();
	void ForgetSipSide() override;
	void RenewConfiguration() override;

	CallController* callController_ = nullptr;
	std::unique_ptr<CallController> ownedCallController_;

private:
	// Hangs up the call `input` placed last, if the stack still holds it.
	void EndCallOf(unsigned index);
	unsigned IndexOf(const GPIOlineInput* input) const;

	Parts parts_;
	std::unique_ptr<IoContactWait> ownContacts_;
	std::unique_ptr<IoCallLine> ownCalls_;
	std::unique_ptr<IoOutputBank> outputBank_;
	// The call each input placed last: the link from a call to its contact.
	std::array<sua_call_id, kInputs> callOf_;
	// Set by the transport callback; the run loop rebuilds the SIP side.

	static IOcontroller* sp_ioControllerInstance;
};
