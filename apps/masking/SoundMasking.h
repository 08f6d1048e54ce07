#pragma once
// Sound-masking state of the amplifier output ports (1 to 4) and the intake
// of masking commands: one FIFO per port and a configuration FIFO, written
// by the local web front end, and the server's "sm_amp" MQTT topic.
//
// Threads: everything belongs to the main thread (the run loop) except
// ProcessMQTTCommand, which the MQTT link calls on its network thread. It
// only checks the message and queues it (at most kMaxQueued); the run loop
// carries queued commands out in RunQueuedCommands() at its next pass. So
// port records, FIFOs, files and tools are touched by the main thread only.
//
// Accepted commands are handed to the amplifier (SoundMaskingOutputs),
// which changes the audio. Tools run with argument vectors through the
// command runner; paths go through the path seam.
#include "SoundMaskingCommandParser.h"

#include "zeltadsp/eAmpChannelPhase.h"
#include "zeltadsp/eMaskingPreset.h"

#include <array>
#include <cstddef>
#include <deque>
#include <mutex>
#include <string>
#include <vector>

class MQTTManagerCore;
class SoundMaskingOutputs;
struct mqtt_ctx;

class SoundMasking {
public:
	static constexpr const char* DEFAULT_GAIN = "-62";
	static constexpr const char* DEFAULT_PHASE = "1";
	static constexpr unsigned DEFAULT_FAST_RAMP_SECONDS = 300;
	static constexpr int MIN_SOUND_MASKING_VOLUME = -62;
	static constexpr unsigned kMaxPorts = 4;
	// The slow ramp starts this far below the end gain.
	static constexpr int kSlowRampRangeDB = 10;
	// MQTT commands waiting for the run loop; more are refused.
	static constexpr size_t kMaxQueued = 16;
	static constexpr size_t kFifoReadSize = 128;
	// The most taken from a port's FIFO in one poll (what a full FIFO
	// holds), and the longest line waiting for its end; a longer line is
	// dropped.
	static constexpr size_t kMaxFifoText = 65536;

	struct SoundMaskingData {
		int currentGain_ = MIN_SOUND_MASKING_VOLUME;
		std::string speakerPreset_ = "none";
		std::string orientation_ = "down";
		bool enabled_ = false;
		unsigned rampDays_ = 0;
		unsigned rampDaysLeft_ = 0;
		bool inPhase_ = true;
		int endRampGain_ = MIN_SOUND_MASKING_VOLUME;
		int tempFastRampGain_ = MIN_SOUND_MASKING_VOLUME;
		int tempScheduledRampGain_ = MIN_SOUND_MASKING_VOLUME;
		int targetScheduledRampGain_ = MIN_SOUND_MASKING_VOLUME;
		unsigned scheduledRampPeriod_ = 0;
		unsigned zoneNumber_ = 0;
		bool isInProgress_ = false;
		std::string command_ = "none";
		std::vector<std::string> arguments_;
	};

	// numChannels: the amplifier's outputs (2 or 4). Installs the MQTT
	// link's hook, so "sm_amp" messages reach ProcessMQTTCommand. The core
	// detaches it from the link (unsubscribe_soundmasking) before it goes.
	explicit SoundMasking(unsigned numChannels);
	~SoundMasking();
	SoundMasking(const SoundMasking&) = delete;
	SoundMasking& operator=(const SoundMasking&) = delete;

	// The amplifier that carries accepted commands out; null: none yet.
	void SetOutputs(SoundMaskingOutputs* outputs) { outputs_ = outputs; }

	// Creates the FIFOs once; true.
	bool Initialize();
	// Reads the masking keys of ports 1 to 4 (system path); true.
	bool GetConfig(const std::string& configFilename);
	void ShowSoundMaskingParameters() const;

	// Polls the port's FIFO. What it holds may be several lines, each one
	// command: lines not yet taken wait for the next call, so call until it
	// returns false. A line whose end has not arrived yet waits for it; text
	// without a line end that nothing follows (the FIFO is empty) is a line
	// too. True when a command was accepted; `data` then holds a copy of the
	// port's record, with the command's arguments, to hand to the amplifier.
	bool CheckCommand(SoundMaskingData& data, unsigned port);
	// Polls the configuration FIFO: true when anything was written to it.
	bool CheckConfigCommand(SoundMaskingData& data);
	// One FIFO command (its words) for the port.
	bool ProcessCommand(const std::vector<std::string>& words, unsigned port, SoundMaskingData& data);

	// MQTT network thread: checks one "sm_amp" message (the MAC first) and
	// queues it. ctx->mqtt must outlive the queued commands: the core
	// detaches the link and drains or drops the queue before destroying it.
	bool ProcessMQTTCommand(std::vector<std::string> tokens, mqtt_ctx* ctx);
	// Main thread: carries out the queued MQTT commands; their count.
	size_t RunQueuedCommands();
	void DropQueuedCommands();

	// dB below the end gain for the days left of the slow ramp, 0..10.
	int GetDBRemainingForSlowRamp(unsigned port) const;

	// Start-up: a slow ramp runs on the port while its ramp file exists.
	// A file beginning with the days left resumes it (Resumed): days left
	// + 1 and the current gain that goes with them. A file whose first
	// word is not a number is skipped (Corrupt).
	enum class SlowRampFile { None, Corrupt, Resumed };
	SlowRampFile RestoreSlowRamp(unsigned port);

	void SetLEDs(int numChannels);
	void SetLEDStatus(int status);

	static eMaskingPreset GetMaskingPresetEnumFromString(const std::string& name);
	static eAmpChannelPhase GetPhaseEnum(bool inPhase);
	static unsigned ComputeFastRampPeriod(unsigned port);
	static unsigned GetFastRampSeconds() { return DEFAULT_FAST_RAMP_SECONDS; }

	// Accessors; setters take the value first. A port outside 1..4 reads
	// and writes a scratch record.
	void SetCurrentGain(int v, unsigned port) { rec(port).currentGain_ = v; }
	int GetCurrentGain(unsigned port) const { return rec(port).currentGain_; }
	void SetEndRampGain(int v, unsigned port) { rec(port).endRampGain_ = v; }
	int GetEndRampGain(unsigned port) const { return rec(port).endRampGain_; }
	void SetTempFastRampGain(int v, unsigned port) { rec(port).tempFastRampGain_ = v; }
	int GetTempFastRampGain(unsigned port) const { return rec(port).tempFastRampGain_; }
	void SetTempScheduledRampGain(int v, unsigned port) { rec(port).tempScheduledRampGain_ = v; }
	int GetTempScheduledRampGain(unsigned port) const { return rec(port).tempScheduledRampGain_; }
	void SetTargetScheduledRampGain(int v, unsigned port) { rec(port).targetScheduledRampGain_ = v; }
	int GetTargetScheduledRampGain(unsigned port) const { return rec(port).targetScheduledRampGain_; }
	void SetScheduledRampPeriod(unsigned v, unsigned port) { rec(port).scheduledRampPeriod_ = v; }
	unsigned GetScheduledRampPeriod(unsigned port) const { return rec(port).scheduledRampPeriod_; }
	void SetRampDays(unsigned v, unsigned port) { rec(port).rampDays_ = v; }
	unsigned GetRampDays(unsigned port) const { return rec(port).rampDays_; }
	void SetRampDaysLeft(unsigned v, unsigned port) { rec(port).rampDaysLeft_ = v; }
	unsigned GetRampDaysLeft(unsigned port) const { return rec(port).rampDaysLeft_; }
	void SetZoneNumber(unsigned v, unsigned port) { rec(port).zoneNumber_ = v; }
	unsigned GetZoneNumber(unsigned port) const { return rec(port).zoneNumber_; }
	void SetSpeakerPreset(const std::string& v, unsigned port) { rec(port).speakerPreset_ = v; }
	std::string GetSpeakerPreset(unsigned port) const { return rec(port).speakerPreset_; }
	void SetOrientation(const std::string& v, unsigned port) { rec(port).orientation_ = v; }
	std::string GetOrientation(unsigned port) const { return rec(port).orientation_; }
	void SetInPhase(bool v, unsigned port) { rec(port).inPhase_ = v; }
	bool GetInPhase(unsigned port) const { return rec(port).inPhase_; }
	void SetEnabled(bool v, unsigned port) { rec(port).enabled_ = v; }
	bool IsEnabled(unsigned port) const { return rec(port).enabled_; }
	void SetInProgress(bool v, unsigned port) { rec(port).isInProgress_ = v; }
	bool IsInProgress(unsigned port) const { return rec(port).isInProgress_; }
	std::string GetCommand(unsigned port) const { return rec(port).command_; }
	std::vector<std::string> GetArguments(unsigned port) const { return rec(port).arguments_; }
	void ClearArguments(unsigned port) { rec(port).arguments_.clear(); }
	std::string GetLoadImpedance(unsigned port) const;
	std::string GetOutputPower(unsigned port) const;
	int GetChannelFd(unsigned port) const { return port >= 1 && port <= kMaxPorts ? channelFd_[port - 1] : -1; }
	int GetConfigFd() const { return configFd_; }

private:
	struct Queued {
		SoundMaskingCommand command;
		MQTTManagerCore* mqtt = nullptr;
		std::string hostname;
	};

	SoundMaskingData& rec(unsigned port);
	const SoundMaskingData& rec(unsigned port) const;
	void CarryOut(const Queued& q);
	void StartSlowRamp(unsigned port, unsigned days);
	void HandToOutputs(unsigned port);
	// Moves what the port's FIFO holds into its pending lines.
	void ReadCommandLines(unsigned port);
	bool EditRampCrontab(unsigned port, bool addEntry);
	void EndSlowRamp(const SoundMaskingCommand& c);
	void StartRampScript(unsigned port, const std::string& word);

	std::array<SoundMaskingData, kMaxPorts> soundMaskingData_{};
	SoundMaskingData scratch_;
	unsigned numChannels_;
	std::array<std::string, kMaxPorts> channelFile_;
	std::string channelConfigFile_ = "/usr/local/bin/extSMChannel_uc";
	std::array<int, kMaxPorts> channelFd_{-1, -1, -1, -1};
	int configFd_ = -1;
	int ledStatus_ = -1;
	bool initialized_ = false;
	std::array<std::string, kMaxPorts> outputPower_;
	std::array<std::string, kMaxPorts> loadImpedance_;
	// Lines of a FIFO read not yet taken, per port.
	std::array<std::deque<std::string>, kMaxPorts> pendingLines_;
	// The start of a line whose end is still to come, per port; while
	// skipLine_ is set, the rest of an overlong line is dropped.
	std::array<std::string, kMaxPorts> fifoTail_;
	std::array<bool, kMaxPorts> skipLine_{};
	SoundMaskingOutputs* outputs_ = nullptr;

	std::mutex queueMutex_;
	std::deque<Queued> queue_;
};

// What the amplifier does with an accepted command (main thread). The
// record is the port's own; its arguments are emptied once the amplifier
// has returned, whether it acted or not.
class SoundMaskingOutputs {
public:
	virtual void ProcessSoundMaskingCommand(SoundMasking::SoundMaskingData& data, unsigned port) = 0;

protected:
	~SoundMaskingOutputs() = default;
};
