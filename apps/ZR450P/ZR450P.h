#pragma once
// The two-port network amplifier ("kr-zr450p"): two playback channels
// that pages and intercom calls take by priority, three output paths (path
// 0 feeds port 1, path 1 port 2, path 2 the mono mix of both), a relay
// that follows each port's level, and two line inputs that standalone
// units stream to the network.
//
// Threads: the run loop owns the object and calls every step. SIP and
// media hooks (pages, calls, NOTIFY) run on other threads. Pages play on
// the multi-channel page output, which keeps the records of the channels,
// the ports and the three paths and decides who holds them, and calls on
// the call owner (AmplifierCalls), whose device and output work runs on
// the run loop. Work for the run loop is posted to it.
#include <array>
#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "AmplifierCallHooks.h"
#include "AmplifierCalls.h"
#include "ChannelRecords.h"
#include "KorvaneAppliance.h"
#include "LineStreams.h"
#include "MultiChannelPageOutput.h"
#include "NotifyDispatch.h"
#include "PersonalityCalls.h"

class CallController;
class ExternalRelay;
class GainController;
class KRZR450PRouter;
class ModuleHandler;
class PortController;
struct KorvaneStreamInfo;
class MediaPort;

class ZR450P : public KorvaneAppliance,
	       public AmplifierCallHooks,
	       public AmplifierCallUnit,
	       public NotifyDispatch::AudioCommands,
	       public MultiChannelPageOwner,
	       public PersonalityInstance<ZR450P> {
	friend class PersonalityInstance<ZR450P>;

public:
	static const MultiChannelPagePolicy kPagePolicy;
	static const AmplifierCallPolicy kCallPolicy;
	static constexpr unsigned RELAY_GPIO_1 = 69;
	static constexpr unsigned RELAY_GPIO_2 = 45;
	static constexpr unsigned NUM_RELAYS = 2;
	static constexpr unsigned kPaths = 3;
	// No path: a port list that is neither one port nor both.
	static constexpr unsigned kNoPath = 99;
	static constexpr int kMuted = -144;
	static constexpr const char* kPlaybackNames[kPaths] = {"play_ch1", "play_ch2", "play_mono"};

	~ZR450P() override;

	void Startup() override;
	void InitializeDevice() override;
	void RegisterDevice() override;
	void ReadDeviceType() override;
	[[nodiscard]] sm_status_t InitializeApp() override;
	void CheckRegistrationStatus(bool writeSipState) override;
	int GetBaseVolume(unsigned port) override;
	void SetBaseVolume(int volume, unsigned port) override;

	void GetConfig();
	void UpdateVolume();
	// The level of port 1 or 2, with its relay closed unless the level is
	// -144 dB; other ports are ignored.
	void SetVolume(int volume, unsigned port, unsigned fadeMs);
	void DisableAudio() override { pages_->DisableAudio(); }
	void EnableAudio() override { pages_->EnableAudio(); }
	bool AudioDisabled() const { return pages_->AudioDisabled(); }

	// The path of a port list: [p] -> p - 1, [1, 2] -> 2, else kNoPath.
	static unsigned GetPlaybackDeviceFromPort(const std::vector<unsigned>& ports);

	unsigned ChannelPriority(unsigned channel) const { return pages_->Channels().Priority(channel); }
	unsigned PathPriority(unsigned path) const { return pages_->PathPriority(path); }

	// Pages on the multi-channel page output (ZR450PPages.cpp): media
	// thread; the end on the run loop's timer poll.
	int OnPagePacket(MediaStream* stream) override { return pages_->OnPacket(stream); }
	int OnPageFinished(unsigned channel) override { return pages_->Finished(channel); }
	void SetupMulticastTimer() override { pages_->SetUpEndChecks("SetupMulticastTimer"); }
	// `ports` less those the other channel holds with something more
	// urgent (a page or a call). A rule of the page output: pure, its
	// lines go to `said`.
	std::vector<unsigned> RemoveHigherPriorityPorts(const std::vector<unsigned>& ports, unsigned priority,
							unsigned channel, Sayings& said);

	// What the page output asks of the amplifier.
	void PostPageWork(std::function<void()> work) override { PostToRunLoop(std::move(work)); }
	bool TakeOtherPacket(MediaStream* stream, MediaPort* port) override;
	std::vector<unsigned> PlayablePorts(std::vector<unsigned> ports, unsigned priority, unsigned channel,
					    Sayings& said) override
	{
		return RemoveHigherPriorityPorts(ports, priority, channel, said);
	}
	// [p] plays on path p - 1 (port p's own), [1, 2] on the mono path.
	unsigned SoundPathOf(unsigned channel, const std::vector<unsigned>& ports) override;
	bool ClearSoundPath(unsigned path, unsigned priority, std::vector<unsigned>& cleared) override;
	// The call plays on its port's path: the pages there and on the mono
	// path, which feeds the port too, let go.
	std::vector<unsigned> PathsOfCall(unsigned output) override;
	void QuietPort(unsigned port, bool rerouted) override;
	void SetPortLevel(unsigned port, int volume, unsigned fadeMs) override;
	void PortLeft(unsigned channel, unsigned port) override;

	void OnRegState(int accId) override;
	// Intercom calls, on the call owner; what the amplifier does for them
	// (ZR450PCalls.cpp): the SIP loop's hooks, then the run loop's.
	unsigned PortOfCall(const sua_call_info& info) override;
	// Standalone unicast sending is configured.
	bool RefusesCalls() const override { return unicastSendConfigured_; }
	void PostCallWork(std::function<void()> work) override { PostToRunLoop(std::move(work)); }
	void CallTakesOutput(const AmplifierCall& call) override;
	std::optional<CallDevice> CallDeviceOf(const AmplifierCall& call) override;
	void CallLeavesOutput(const AmplifierCall& call, const CallReturn& back) override;
	unsigned GetPortFromExtension(const std::string& extension);

	// NOTIFY commands (ZR450PNotify.cpp): SIP thread.
	bool OnRxMessage(SipRxData* rdata) override { return OnRxMsgHandler(rdata); }
	bool OnRxMsgHandler(SipRxData* rdata);
	void MutePagesForExtension(const std::string& extension) override;
	void UnmutePagesForExtension(const std::string& extension) override;
	void CheckForSIPNotifyTimeout() override;

	// Unicast receive (ZR450PUnicast.cpp): the run loop makes the stream
	// and ends an attachment whose packets stopped; the media thread
	// attaches it at its packets.
	[[nodiscard]] sm_status_t UnicastStreamReceive();
	void CheckUnicastReceiveTimeout();
	[[nodiscard]] sm_status_t ProcessUnicastStream(MediaStream* stream, MediaPort* port);
	void FinishUnicastReceive(const char* reason);
	// At start: the receive settings and state as at construction; a
	// stream of the run before is ended.
	void ResetUnicastReceive();

	const LineStreams& Streams() const { return *streams_; }

private:
	ZR450P();

	bool ReadConfiguration() override;
	void LoadScheduledTones() override;
	void ServeRunningPass() override;
	void ApplyVolumeChanges() override;
	void BeforeConfigurationRestart() override;
	void RenewConfiguration() override;
	void ReleasePageSoundPorts() override;
	AmplifierCalls& Calls() override { return *calls_; }

	void ReadStandaloneKeys(const HD::ConfigFile& device);
	// The standalone streaming step of one pass: exactly one feature.
	void ServeStreaming();
	// Relays are switched on the run loop: a file write never holds up
	// the media or SIP thread.
	void SetRelay(unsigned port, bool on);
	// Run loop: the level of port 1 or 2 and its relay at once.
	void SetPortOutput(int volume, unsigned port, unsigned fadeMs);
	// The level of port 1 or 2; false for another port.
	bool SetPortGain(int volume, unsigned port, unsigned fadeMs);

	std::array<int, kPaths> playbackDevice_{};
	std::unique_ptr<MultiChannelPageOutput> pages_;
	bool lineInPriority_ = false;
	// Standalone unicast receive settings.
	struct Receive {
		bool enabled = false;
		unsigned port = 6700;
		int cut = -20;
		std::string codec = "opus/48000";
		unsigned path = 0;
	};
	Receive receive_;
	// Standalone unicast sending is configured: calls are refused busy.
	std::atomic<bool> unicastSendConfigured_{false};
	bool unicastRunning_ = false;
	std::atomic<const char*> unicastStreamName_{nullptr};
	std::atomic<MediaStream*> receiveUnicastStream_{nullptr};
	// The stream UnicastStreamReceive made (run loop).
	MediaStream* receiveStream_ = nullptr;
	std::atomic<bool> receiveUnicastProcessed_{false};
	// The received packet count at the last check and when it changed.
	std::mutex receiveMutex_;
	uint64_t receiveUnicastLastPacketCount_ = 0;
	int64_t receiveUnicastLastPacketMs_ = 0;
	bool receiveUnicastPacketTimeValid_ = false;

	std::array<std::unique_ptr<CallController>, 2> callController_;
	std::unique_ptr<AmplifierCalls> calls_;
	std::unique_ptr<ModuleHandler> moduleHandler_;
	std::unique_ptr<GainController> gainController_;
	std::array<std::unique_ptr<ExternalRelay>, NUM_RELAYS> externalRelay_;
	std::unique_ptr<KRZR450PRouter> router_;
	std::unique_ptr<LineStreams> streams_;
};
