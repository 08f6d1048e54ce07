#pragma once
// The two-port network amplifier ("kr-zr450p"): two playback channels
// that pages and intercom calls take by priority, three output paths (path
// 0 feeds port 1, path 1 port 2, path 2 the mono mix of both), a relay
// that follows each port's level, and two line inputs that standalone
// units stream to the network.
//
// Threads: the run loop owns the object and calls every step. SIP and
// media hooks (pages, calls, NOTIFY) run on other threads; the channel,
// path and call records they share with the run loop are guarded by
// recordsMutex_, never held across a SIP or media call. They hand work to
// the run loop through atomics only.
#include <array>
#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "ChannelRecords.h"
#include "HookRouter.h"
#include "KorvaneAppliance.h"
#include "LineStreams.h"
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
	       public ApplianceHooks,
	       public NotifyDispatch::AudioCommands,
	       public PersonalityInstance<ZR450P> {
	friend class PersonalityInstance<ZR450P>;

public:
	static constexpr unsigned RELAY_GPIO_1 = 69;
	static constexpr unsigned RELAY_GPIO_2 = 45;
	static constexpr unsigned NUM_RELAYS = 2;
	static constexpr unsigned kPaths = 3;
	// No path: a port list that is neither one port nor both.
	static constexpr unsigned kNoPath = 99;
	static constexpr unsigned kIdle = 99;
	static constexpr int kMuted = -144;
	static constexpr const char* kPlaybackNames[kPaths] = {"play_ch1", "play_ch2", "play_mono"};

	~ZR450P() override;

	void Startup() override;
	void InitializeDevice() override;
	void RegisterDevice() override;
	void ReadDeviceType() override;
	sm_status_t InitializeApp() override;
	void CheckRegistrationStatus(bool writeSipState) override;
	int GetBaseVolume(unsigned port) override;
	void SetBaseVolume(int volume, unsigned port) override;

	void GetConfig();
	void UpdateVolume();
	// The level of port 1 or 2, with its relay closed unless the level is
	// -144 dB; other ports are ignored.
	void SetVolume(int volume, unsigned port, unsigned fadeMs);
	void DisableAudio() override;
	void EnableAudio() override;
	bool AudioDisabled() const { return audioDisabled_; }

	// The path of a port list: [p] -> p - 1, [1, 2] -> 2, else kNoPath.
	static unsigned GetPlaybackDeviceFromPort(const std::vector<unsigned>& ports);

	unsigned ChannelPriority(unsigned channel) const { return channels_.Priority(channel); }
	unsigned PathPriority(unsigned path);

	// Pages (ZR450PPages.cpp): media thread; the end on the run loop's
	// timer poll.
	int OnPagePacket(MediaStream* stream) override { return MulticastCallback(stream); }
	int OnPageFinished(unsigned channel) override { return MulticastFinished(channel); }
	int MulticastCallback(MediaStream* stream);
	int MulticastFinished(unsigned channel);
	void SetupMulticastTimer() override;
	unsigned GetFreeChannel(unsigned priority);
	// A one-port request that outranks what its port plays, which the
	// other port does not share, moves to the channel feeding only that
	// port; true when it did.
	bool IsPortBeingInterrupted(const std::vector<unsigned>& ports, unsigned priority, unsigned* channel);
	// `ports` less those the other channel serves with something more urgent.
	std::vector<unsigned> RemoveHigherPriorityPorts(const std::vector<unsigned>& ports, unsigned priority,
							unsigned channel);
	bool IntercomCallInProgress() const;

	// Intercom calls (ZR450PCalls.cpp): SIP thread.
	void OnRegState(int accId) override;
	void OnIncomingCall(int accId, int callId, SipRxData* rdata) override;
	void OnCallState(int callId, SipEvent* event) override;
	void OnCallMediaState(int callId) override;
	void OnDTMFdigit(int callId, int digit) override;
	sm_status_t OnSoundDevOperation(int operation) override;
	unsigned GetPortFromExtension(const std::string& extension);
	unsigned GetChannelFromCallId(int callId);

	// NOTIFY commands (ZR450PNotify.cpp): SIP thread.
	bool OnRxMessage(SipRxData* rdata) override { return OnRxMsgHandler(rdata); }
	bool OnRxMsgHandler(SipRxData* rdata);
	void MutePagesForExtension(const std::string& extension) override;
	void UnmutePagesForExtension(const std::string& extension) override;
	void CheckForSIPNotifyTimeout() override;

	// Unicast receive (ZR450PUnicast.cpp): the run loop makes the stream
	// and ends an attachment whose packets stopped; the media thread
	// attaches it at its packets.
	sm_status_t UnicastStreamReceive();
	void CheckUnicastReceiveTimeout();
	sm_status_t ProcessUnicastStream(MediaStream* stream, MediaPort* port);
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

	void ReadStandaloneKeys(const HD::ConfigFile& device);
	// The standalone streaming step of one pass: exactly one feature.
	void ServeStreaming();
	// Relays are switched on the run loop: a file write never holds up
	// the media thread.
	void SetRelay(unsigned port, bool on);

	void MulticastStreamConnect(MediaStream* stream, MediaPort* port);
	void ResumeAfterHangup();
	void HandleIncomingIntercomCall(int callId, unsigned channel, unsigned port);
	void ShutdownIncomingStreams(unsigned channel);
	sm_status_t SetupCall(unsigned port);
	unsigned GetPortFromCallInfo(int callId);

	std::array<int, kPaths> playbackDevice_{};
	std::atomic<bool> audioDisabled_{false};
	// The port of the last intercom call that ended, until the resume
	// after its hang-up has used it.
	std::atomic<unsigned> portWaitForHangup_{0};
	std::atomic<bool> resumeAfterHangup_{false};
	std::atomic<bool> lineInputActive_{false};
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

	std::mutex recordsMutex_;
	std::array<std::unique_ptr<CallController>, 2> callController_;
	ChannelRecords channels_{2};
	std::array<std::unique_ptr<PortController>, kPaths> portController_;
	std::unique_ptr<ModuleHandler> moduleHandler_;
	std::unique_ptr<GainController> gainController_;
	std::array<std::unique_ptr<ExternalRelay>, NUM_RELAYS> externalRelay_;
	std::unique_ptr<KRZR450PRouter> router_;
	std::unique_ptr<LineStreams> streams_;
	// Stream port name of the intercom call's audio, whose packets are no
	// page; null when no call.
	std::atomic<const char*> intercomStreamName_{nullptr};
	// Length of the page-mute list (kept under recordsMutex_), for the
	// packet path.
	std::atomic<size_t> mutedCount_{0};
};
