#pragma once
// A masking amplifier never restarts for a configuration change: a request
// to reload (both gSigHup and g_config_reload_update raised) makes it read
// its masking keys, output powers and load impedances again, unless the
// configuration now offers other firmware, in which case the platform's
// update check starts instead and nothing is reloaded.
//
// Requests come from a write into the configuration FIFO, 5 s later (the
// front end may still be writing the file), or at once from the server's
// "update-config" (SoundMasking raises the flags after the fetch).
//
// The 5 s timer is a due time on the clock seam, served by the run loop.
// One timer only: arming it again restarts it, so a burst of writes makes
// one reload, 5 s after the last.
//
// Each masking pass of the run loop calls CheckConfigFifo() and
// ServiceConfigReloadTimer(), then, when gSigHup is set,
// ServeReloadRequest(), whose Outcome says what is left to the loop.
//
// Threads: main thread (the run loop) only, except config_reload_handler(),
// which any thread may call.
#include "platform/Clock.h"

#include <chrono>
#include <string>

class SoundMasking;

// Asks the run loop for a masking reload: raises gSigHup and
// g_config_reload_update. Requests not yet served stand for one.
void config_reload_handler();

// Versions are compared over the length of the shorter: "3.2" matches a
// running "3.2.1", so that offer is no change.
bool FirmwareVersionsDiffer(const std::string& offered, const std::string& running);

// Reads FW_FILENAME ("KrvUpdate-<version>.tar") from the unit's
// configuration; when it offers a version other than `runningVersion`,
// starts the platform's update check. A name without that form offers
// nothing. True only when the check was started. Waits (bounded) until
// systemd-run has queued the check, not for the check itself.
bool CheckForFirmwareChange(const std::string& runningVersion);

class MaskingConfigReload {
public:
	// What the amplifier gives the reload.
	class Amplifier {
	public:
		virtual void SetImpedance(const std::string& text, unsigned port) = 0;
		virtual void SetOutputPower(const std::string& text, unsigned port) = 0;
		virtual std::string GetCurrentFWVer() const = 0;
		virtual void PetWatchdog() = 0;

	protected:
		~Amplifier() = default;
	};

	enum class Outcome {
		NotRequested,   // no reload asked for: gSigHup, if set, is the caller's
		UpdateStarted,  // firmware update started: end the pass, gSigHup stays set
		Reloaded,       // configuration read again, gSigHup cleared
	};

	static constexpr unsigned kConfigFifoDelaySeconds = 5;
	// Lets the writer of the configuration finish before it is read.
	static constexpr std::chrono::seconds kSettleTime{3};
	static constexpr const char* kConfigFile = "/etc/korvane/SIP.config";

	// numPorts: the outputs whose power and impedance a reload sets (2 or 4).
	MaskingConfigReload(SoundMasking& sm, Amplifier& amp, unsigned numPorts);

	// Arms the one-shot reload timer `expTime` seconds from now, replacing
	// a timer still running.
	void CreateConfigReloadTimer(unsigned expTime);
	void DeleteConfigReloadTimer() { armed_ = false; }
	bool IsConfigReloadTimerArmed() const { return armed_; }
	// Once per pass: a timer that is due asks for the reload; true then.
	bool ServiceConfigReloadTimer();

	// Once per pass: anything written into the configuration FIFO arms the
	// timer for kConfigFifoDelaySeconds; true then.
	bool CheckConfigFifo();

	// At the end of a masking pass, when gSigHup is set: serves a reload
	// request. Waits kSettleTime on the clock seam, petting the watchdog.
	Outcome ServeReloadRequest();

	bool CheckForFirmwareChange() { return ::CheckForFirmwareChange(amp_.GetCurrentFWVer()); }

private:
	SoundMasking& sm_;
	Amplifier& amp_;
	unsigned numPorts_;
	bool armed_ = false;
	platform::Clock::TimePoint due_{};
};
