#pragma once
// The page output of a unit with several playback channels (the two- and
// four-channel amplifiers, the power amplifier, the two-port network
// amplifier): which page plays on which channel and ports, and for how
// long. It chooses the channel, ranks the page against what plays, takes
// a port over or refuses, connects the page's sound port, records it and
// arms its end check; at the page's end it frees only that channel and
// the ports it held, resumes what it paused and lets the pages that lost
// a port to it connect again. A call takes a channel from it and gives it
// back the same way (AmplifierCallChannels, for the unit's AmplifierCalls);
// an emergency all-call ends the call through the call owner. It keeps
// the mute list of the server's MUTE and UNMUTE commands and the
// audio-disable state. What units do differently is named in their
// MultiChannelPagePolicy; what they do to their outputs (switches,
// router, levels, relays, masking) is the owner's.
//
// Threads: OnPacket and the connect run on the media thread; Finished on
// the run loop (the end check's timer poll, the tone and registration
// steps); a call's take on the SIP thread, its give-back on the run loop;
// the mute list and audio disable on the SIP thread and the run loop. The
// channel records are atomics or under their own lock; the owner guards
// its port records. The writes a page start or a call's take makes to the
// outputs (mute, switch, router, level, relay) go to the run loop through
// PostPageWork, in order, so the media and SIP threads only move audio
// and answer; each is dropped when the port plays something else by then.
#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "AmplifierCalls.h"
#include "ChannelRecords.h"
#include "PageMuteList.h"

class MediaPort;
class MediaStream;
class PortController;
struct KorvaneStreamInfo;

// What units do differently, as the review checks them. A unit names
// what it does not share with the defaults.
struct MultiChannelPagePolicy {
	// Sender of error lines.
	const char* sender;
	// Playback channels (1 to 4) and output ports (1 to outputs).
	unsigned channels;
	unsigned outputs;
	// Fade-in of a page and of a page routed again after ports came back
	// to it; an Opus page fades in over 2.5 s either way.
	unsigned pageFadeMs;
	unsigned reroutedFadeMs;

	// Logged when no channel is free for a page; null: nothing.
	const char* noFreeChannelText = nullptr;
	// MULTICAST lines of a page start by codec; null: not logged.
	const char* opusText = nullptr;
	const char* g711Text = nullptr;
	const char* g722Text = nullptr;
	// A page for one port that plays something at least as urgent is
	// refused (else it is recorded and routed once the port is free).
	bool refuseBusySinglePort = false;
	// The two-port takeover's lines: "Port <p> is already playing a lower
	// priority stream (not shared with port <q>)" when set (else "(<its
	// priority>)"), then "<useChannelText><channel> instead".
	bool takeoverNamesOtherPort = false;
	const char* useChannelText = " Use channel ";
	// A page whose ports came back is connected anew (its sound path may
	// change with its ports) rather than routed again.
	bool connectAnewWhenPortsReturn = false;
	// MULTICAST lines after a page took its sound path: "<text><path>",
	// "<text><priority>" and "<text><channel>"; null: none.
	const char* playDeviceText = nullptr;
	const char* playPriorityText = nullptr;
	const char* playChannelText = nullptr;
	// "Channel Streams:" and one line per channel after each connect.
	bool showChannelStreams = false;
	// A new page's ports, each as "  Port <p>  Priority: <its priority>
	// Channel: <c>", once it is connected.
	bool showPagePorts = false;

	// Page end: "<finishedText><channel>" and, when set,
	// "<lastPriorityText><priority>" on the same line.
	const char* finishedText = "MulticastFinished: channel = ";
	const char* lastPriorityText = nullptr;
	// An idle channel's end is logged and reported (else nothing).
	bool endIdleChannel = false;
	// Logged when the end frees every output / one port ("<text><port>");
	// null: not logged.
	const char* allPortsEndText = nullptr;
	const char* onePortEndText = nullptr;
	// "<text><path>" before the page's sound path lets go; null: none.
	const char* soundPathEndText = nullptr;
	// "<text>99" once the channel is idle, then "<closeChannelText><c>"
	// printed when set.
	const char* priorityResetText = " Setting stream priority to ";
	const char* closeChannelText = nullptr;
	// The line of a page that gives its channel to a call goes to the
	// INTERCOM category (else at INFO).
	bool callTakesChannelInIntercomLog = false;
};

// A page for one port that outranks what its port plays takes over the
// channel that feeds only that port.
struct PagePortTakeover {
	unsigned channel;
	// The table priority to pause: the page the port played.
	unsigned paused;
};

// What a multi-channel page output asks of its unit.
class MultiChannelPageOwner {
public:
	static constexpr unsigned kNoSoundPath = ~0u;

	virtual ~MultiChannelPageOwner() = default;

	// Queues work for the run loop.
	virtual void PostPageWork(std::function<void()> work) = 0;

	// Media thread, the connect.
	// Pages are held back altogether (the microphone has the outputs).
	virtual bool PagesSuspended() const { return false; }
	// While every port is muted, pages still reach the connect.
	virtual bool PagesPassWhenAllMuted() const { return false; }
	// A packet that is no page's (a unicast receive, a call's own audio):
	// true when the owner has dealt with it.
	virtual bool TakeOtherPacket(MediaStream*, MediaPort*) { return false; }
	// The channel a page of `priority` takes when no channel plays that
	// priority; 0: none.
	virtual unsigned FreeChannel(unsigned priority) = 0;
	// The channel a page for `ports` takes over from a less urgent page on
	// one of them (nothing paused yet).
	virtual std::optional<PagePortTakeover> PortTakeover(const std::vector<unsigned>&, unsigned) { return {}; }
	// The same for a call (SIP thread).
	virtual std::optional<PagePortTakeover> CallPortTakeover(const std::vector<unsigned>& ports, unsigned priority)
	{
		return PortTakeover(ports, priority);
	}
	// The page's ports less those the unit keeps from it (a line input
	// with priority, a more urgent page on the other channel).
	virtual std::vector<unsigned> PlayablePorts(std::vector<unsigned> ports, unsigned, unsigned) { return ports; }
	// The outputs that play `ports` (a bridged unit plays all on one).
	virtual std::vector<unsigned> OutputsOf(const std::vector<unsigned>& ports) { return ports; }
	// A page of `priority` may take ports at all.
	virtual bool TakesPagesOf(unsigned) const { return true; }
	// What `port` plays; the priority it takes.
	virtual unsigned PortPriority(unsigned port) = 0;
	virtual void SetPortPriority(unsigned port, unsigned priority) = 0;
	// In one step under the owner's lock: when what `port` plays is from
	// `from` to `to`, the port takes `priority`. What it played; none when
	// it played something else (another thread changed it meanwhile).
	virtual std::optional<unsigned> ChangePortPriority(unsigned port, unsigned priority, unsigned from,
							   unsigned to) = 0;
	// The sound path (sound port) of a page on `channel` to `ports`;
	// kNoSoundPath refuses the page. Paths are numbered from 0.
	virtual unsigned SoundPathOf(unsigned channel, const std::vector<unsigned>& ports) = 0;
	virtual PortController* SoundPath(unsigned path) = 0;
	virtual unsigned SoundPathCount() const = 0;
	// A page of `priority` may open `path`: nothing more urgent plays
	// there, or on a path that feeds its ports. Less urgent paths that
	// feed them let go (their pages told through LoseSound). False: the
	// page is recorded without sound until its ports come back.
	virtual bool ClearSoundPath(unsigned, unsigned) { return true; }
	// `path` plays a page of `priority`; it plays nothing again.
	virtual void SoundPathTaken(unsigned, unsigned) {}
	virtual void SoundPathReleased(unsigned, unsigned) {}
	// SIP thread: a call took `output`, its priority recorded: the paths
	// that share the call's sound device let go of their pages.
	virtual void FreePathsForCall(unsigned) {}
	// The masking of an output pauses for a page.
	virtual void PauseMaskingForPage(unsigned) {}
	// The page is heard (else it only silences its ports).
	virtual bool RoutesPageAudio() const { return true; }
	// A page pauses every less urgent one (one channel for every output).
	virtual bool PausesLessUrgentPages() const { return false; }

	// Run loop: the writes of a page start, for each port it takes.
	// Silences the port before it switches; `rerouted`: the page plays
	// already and comes back to the port.
	virtual void QuietPort(unsigned port, bool rerouted) = 0;
	// The port plays the channel's network audio.
	virtual void RoutePort(unsigned, unsigned) {}
	// The page's level, faded in over `fadeMs`, as the port's base level.
	virtual void SetPortLevel(unsigned port, int volume, unsigned fadeMs) = 0;

	// Run loop: the port the ended page held on `channel` goes back.
	virtual void ReleasePort(unsigned channel, unsigned port) = 0;
	// Audio was disabled (true) or enabled: what the outputs do about it.
	virtual void AudioDisableChanged(bool) {}
};

class MultiChannelPageOutput : public AmplifierCallChannels {
public:
	MultiChannelPageOutput(const MultiChannelPagePolicy& policy, MultiChannelPageOwner& owner);
	~MultiChannelPageOutput();
	MultiChannelPageOutput(const MultiChannelPageOutput&) = delete;
	MultiChannelPageOutput& operator=(const MultiChannelPageOutput&) = delete;

	// Each packet of an enabled page (media thread).
	int OnPacket(MediaStream* stream);
	// The page on `channel` has ended (its packets stopped).
	int Finished(unsigned channel);
	// The end checks of the channels, with "<operation>: Failed to
	// allocate pool for CH<k> multicast timer" and exit status 1 when one
	// cannot be had. The output that armed them last is the one they read.
	void SetUpEndChecks(const char* operation);

	// The call side let a sound device go: the next packet connects its
	// page again ("Communication ended, ...").
	void RestartOnNextPacket() { restart_ = true; }
	// The unit's call owner, which an emergency all-call asks to end the
	// call that is up (none: no call is ended).
	void SetCalls(AmplifierCalls* calls) { calls_ = calls; }

	// The calls' use of the channels (AmplifierCallChannels). A page on
	// the call's channel lets go of its sound path and of its other ports;
	// the call's end gives back the channel and the output only when they
	// are still the call's (an emergency all-call may have taken them).
	unsigned ChannelForCall(unsigned port, unsigned& paused) override;
	unsigned OutputOf(unsigned port) override;
	unsigned OutputPlays(unsigned output) override { return owner_.PortPriority(output); }
	bool TakeForCall(const AmplifierCall& call) override;
	CallReturn GiveBackFromCall(const AmplifierCall& call) override;
	void RestartPages() override { RestartOnNextPacket(); }
	// Another page took the sound path of the page on `channel`.
	void LoseSound(unsigned channel) { channels_.LoseSound(channel); }
	// `path` lets go of its sound port for something more urgent (a page
	// on a path that feeds the same ports, a call's sound device): the
	// pages that played there connect anew at their next packet, and a
	// connect that was taking the path meanwhile does without it.
	void LetPathGo(unsigned path);
	// Every page connects again at its next packet (a line input or the
	// microphone gave the outputs back).
	void ReprocessAll() { channels_.ReprocessAll(); }
	// Before the page streams end (exit, lost transport): every sound
	// path lets go of its stream.
	void ReleaseSoundPorts();

	// The two-port rule of a takeover, for a page or a call: a page for
	// one port that outranks what only that port plays takes the channel
	// that feeds just that port (nothing is paused here).
	std::optional<PagePortTakeover> TwoPortTakeover(const std::vector<unsigned>& ports, unsigned priority);

	ChannelRecords& Channels() { return channels_; }
	const ChannelRecords& Channels() const { return channels_; }

	// The line-input stream the server started plays: page and call ends
	// resume only the G.722 channels.
	std::atomic<bool>& LineInputActive() { return lineInputActive_; }

	// The server's MUTE and UNMUTE commands for the account of `extension`,
	// whose port is `port` (0: no account has it: ignored, WARNING).
	void MutePages(const std::string& extension, unsigned port, bool mute);
	// The ports whose mutes together silence the unit.
	void SetPagePorts(std::vector<unsigned> ports) { muted_.SetPagePorts(std::move(ports)); }
	// One run-loop pass; a mute lapses after `timeoutPasses` without one.
	void CountNotifyPass(unsigned timeoutPasses) { muted_.CountPass(timeoutPasses); }
	const PageMuteList& Muted() const { return muted_; }

	// Disabled audio: only emergency all-calls are heard.
	void DisableAudio();
	void EnableAudio();
	bool AudioDisabled() const { return audioDisabled_; }

private:
	struct Start;
	void Connect(MediaStream* stream, MediaPort* port);
	void PostPortWrites(const Start& start);
	// The page on `channel` (of `priority`, to `map`) lets go of its sound
	// path and of the ports it still holds but `keep`, which go idle; those
	// ports, for the caller to release.
	std::vector<unsigned> LetGoOfPage(unsigned channel, unsigned priority, const std::vector<unsigned>& map,
					  const std::vector<unsigned>& keep = {});
	bool PlaysPage(unsigned channel) const;
	// `port` goes idle if it still plays `priority`.
	bool ReleasePortOf(unsigned port, unsigned priority);
	// Lets go of the path's sound port, for a connect to see.
	void DisconnectPath(unsigned path);
	unsigned LetGoCount(unsigned path) const;
	void Resume(unsigned priority);
	// Pages on other channels than `channel` that asked for one of
	// `ports` connect again at their next packet.
	void ReprocessWanting(unsigned channel, const std::vector<unsigned>& ports);
	std::vector<unsigned> PortsIn(std::vector<unsigned> ports) const;

	const MultiChannelPagePolicy& policy_;
	MultiChannelPageOwner& owner_;
	std::atomic<AmplifierCalls*> calls_{nullptr};
	ChannelRecords channels_;
	PageMuteList muted_;
	std::atomic<bool> restart_{false};
	std::atomic<bool> audioDisabled_{false};
	std::atomic<bool> lineInputActive_{false};
	// When a channel last failed to get a sound port (clock ns): the next
	// try waits a second, not every packet of the page.
	std::array<std::atomic<int64_t>, ChannelRecords::kMaxChannels> soundPortFailedNs_{};
	// The channel's page is recorded without a sound port of its own.
	std::array<std::atomic<bool>, ChannelRecords::kMaxChannels> soundless_{};
	// How often each path was let go.
	std::array<std::atomic<unsigned>, 8> pathLetGo_{};
};
