#pragma once
// The page output of a unit with several playback channels (the two- and
// four-channel amplifiers, the power amplifier, the two-port network
// amplifier): which page plays on which channel and ports, and for how
// long. It chooses the channel, ranks the page against what plays, takes
// a port over or refuses, connects the page's sound port, records it and
// arms its end check; at the page's end it frees only that channel and
// the ports it held, resumes what it paused and lets the pages that lost
// a port to it connect again. A call takes a channel from it and gives it
// back the same way (AmplifierCallChannels, for the unit's AmplifierCalls).
// It keeps the mute list of the server's MUTE and UNMUTE commands and the
// audio-disable state. What units do differently is named in their
// MultiChannelPagePolicy and their rules; what they do to their outputs
// (switches, router, levels, relays, masking) is the owner's.
//
// Who holds what is this output's record alone: the channels, the output
// ports and sound paths (their priorities, sound ports and base levels)
// and the one call that is up. A page's connect, a call's take, a call's
// end and give-back and a page's end each decide in one step under one
// short lock (mutex_) that calls out to nothing: no SIP, no device, no
// log (the unit's rules asked inside are pure and hand their lines back;
// the lines are said once the lock is let go). The device work follows
// outside it. An emergency all-call displaces the call that is up in the
// same step as it takes its outputs, so a call comes wholly before it
// (and is hung up) or wholly after (and is refused busy); no undo or
// count is needed to mend a race. A sound path's device work runs in
// order under the path's device lock (DeviceTurns, one per path): whoever
// does a page's device work on a path makes the device what the latest
// decision says at that moment (SyncPath), so work that comes late never
// undoes a later decision, and a page whose sound port failed gives back
// what it took only while its decision still stands; the unit's work on
// a path it holds asks whether the hold still stands. A page recorded over a
// call (displaced, or ending with its close still queued) whose device is
// the page's own has the call owner close it first, in the same connect.
// The unit's own use of a path's device (the power amplifier's
// push-to-talk microphone) is a decision of the same kind (HoldPath, a
// UnitHold per path): the path's page gives its sound port up before the
// unit's device opens, and the unit's device closes before a page opens
// the path again; when an emergency all-call or a call that took the path
// lets it go, the same decision gives it back to the unit.
//
// Threads: OnPacket and the connect run on the media thread; Finished on
// the run loop (the end check's timer poll, the tone and registration
// steps); a call's take and end on the SIP thread, its give-back and the
// device work of its take on the run loop; the unit's hold on a path and
// its give-back on the run loop; the mute list and audio disable on the
// SIP thread and the run loop. Readers of the records
// (PortPriority, Channels()) read atomics and take no lock. The writes a
// page start or a call's take makes to the outputs (mute, switch, router,
// level, relay) go to the run loop through PostPageWork, in order; each
// is dropped when the port plays something else by then.
#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "AmplifierCalls.h"
#include "ChannelRecords.h"
#include "DeviceTurns.h"
#include "PageMuteList.h"
#include "PortController.h"
#include "UnitHold.h"

class MediaPort;
class MediaStream;
struct KorvaneStreamInfo;

// What a rule asked under the output's lock has to say: said in order
// once the lock is let go.
using Sayings = std::vector<std::function<void()>>;

// The rules (ChannelChoice) that choose the channel of a page or call and
// the channel a one-port stream takes over from a less urgent page.
enum class ChannelRules {
	// Two channels, or one bridged: the first idle one running, else the
	// one of the less urgent stream. With both running, a one-port page
	// or call takes over the channel of its port alone (the two-port
	// takeover).
	TwoChannel,
	// Four channels, whatever the mode runs: the first idle one, else the
	// least urgent one outranked. Once every channel the mode runs plays,
	// a one-port call (never a page) takes over the last channel of its
	// port alone.
	FourChannel,
};

// What units do differently. A unit names what it does not share with the
// defaults.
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
	ChannelRules channelRules = ChannelRules::TwoChannel;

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
	// "<text><path>" before the page leaves its sound path; null: none.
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

// One sound path's device: the playback device of the port controller.
struct SoundPathDevice {
	unsigned port;
	int capture;
	int playback;
	// Port 1 plays through the second volume element.
	bool volumeSwitch = false;
};

class MultiChannelPageOutput;

// What a multi-channel page output asks of its unit; the device work of a
// path the unit holds for its own use (HoldPath) is UnitHoldOwner's.
class MultiChannelPageOwner : public UnitHoldOwner {
public:
	static constexpr unsigned kNoSoundPath = ~0u;

	virtual ~MultiChannelPageOwner() = default;

	// Queues work for the run loop.
	virtual void PostPageWork(std::function<void()> work) = 0;

	// Media thread, before the connect decides.
	// Pages are held back altogether (the microphone has the outputs).
	virtual bool PagesSuspended() const { return false; }
	// While every port is muted, pages still reach the connect.
	virtual bool PagesPassWhenAllMuted() const { return false; }
	// A packet that is no page's (a unicast receive, a call's own audio):
	// true when the owner has dealt with it.
	virtual bool TakeOtherPacket(MediaStream*, MediaPort*) { return false; }
	// A page's ports less those the unit keeps from every page (a line
	// input with priority).
	virtual std::vector<unsigned> PortsPagesMayUse(std::vector<unsigned> ports) { return ports; }

	// The unit's rules, asked under the output's lock while it decides: each
	// reads the records (the output's PortPriority, PathPriority and
	// Channels(), which take no lock) and the unit's fixed facts only, and
	// locks nothing, logs nothing and calls nothing; lines go to `said`.
	// The page's ports on `channel` less those the unit keeps from it (a
	// more urgent page or call on the other channel).
	virtual std::vector<unsigned> PlayablePorts(std::vector<unsigned> ports, unsigned, unsigned, Sayings&)
	{
		return ports;
	}
	// The outputs that play `ports` (a bridged unit plays all on one).
	virtual std::vector<unsigned> OutputsOf(const std::vector<unsigned>& ports) { return ports; }
	// A page of `priority` may take ports at all.
	virtual bool TakesPagesOf(unsigned) const { return true; }
	// The sound path (sound port) of a page on `channel` to `ports`;
	// kNoSoundPath refuses the page. Paths are numbered from 0.
	virtual unsigned SoundPathOf(unsigned channel, const std::vector<unsigned>& ports) = 0;
	// A page of `priority` may open `path`: nothing more urgent plays
	// there, or on a path that feeds its ports. The less urgent paths that
	// feed them, to be cleared of their pages, are added to `cleared`.
	// False: the page is recorded without sound until its ports come back.
	virtual bool ClearSoundPath(unsigned, unsigned, std::vector<unsigned>&) { return true; }
	// The paths that share the sound device of a call to `output`, which
	// are cleared of their pages when the call is taken.
	virtual std::vector<unsigned> PathsOfCall(unsigned) { return {}; }
	// The page is heard (else it only silences its ports).
	virtual bool RoutesPageAudio() const { return true; }
	// A page pauses every less urgent one (one channel for every output).
	virtual bool PausesLessUrgentPages() const { return false; }

	// Media thread, once the page has its sound: the masking of an output
	// pauses for it.
	virtual void PauseMaskingForPage(unsigned) {}

	// Run loop: the writes of a page start, for each port it takes.
	// Silences the port before it switches; `rerouted`: the page plays
	// already and comes back to the port.
	virtual void QuietPort(unsigned port, bool rerouted) = 0;
	// The port plays the channel's network audio.
	virtual void RoutePort(unsigned, unsigned) {}
	// The page's level, faded in over `fadeMs`, as the port's base level.
	virtual void SetPortLevel(unsigned port, int volume, unsigned fadeMs) = 0;

	// Run loop: a page on `channel` has left `port`, which nothing holds
	// now: the port goes back.
	virtual void PortLeft(unsigned channel, unsigned port) = 0;
	// Audio was disabled (true) or enabled: what the outputs do about it.
	virtual void AudioDisableChanged(bool) {}
};

class MultiChannelPageOutput : public AmplifierCallChannels {
public:
	static constexpr unsigned kMaxPaths = 4;

	// `running`: the channels the unit's mode runs (none given: all of
	// the policy's), fixed for the output's life.
	MultiChannelPageOutput(const MultiChannelPagePolicy& policy, MultiChannelPageOwner& owner,
			       std::vector<unsigned> running = {});
	~MultiChannelPageOutput();
	MultiChannelPageOutput(const MultiChannelPageOutput&) = delete;
	MultiChannelPageOutput& operator=(const MultiChannelPageOutput&) = delete;

	// The sound paths 0.. of `devices`, made once (later calls keep them).
	void MakeSoundPaths(const std::vector<SoundPathDevice>& devices);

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
	// The unit's call owner, which is told of a call an emergency all-call
	// displaced (none: no call is hung up).
	void SetCalls(AmplifierCalls* calls) { calls_ = calls; }

	// The calls' use of the channels (AmplifierCallChannels). A page on
	// the call's channel leaves its sound path and its other ports;
	// the call's end gives back the channel and the output only when they
	// are still the call's (an emergency all-call may have taken them).
	CallTake TakeForCall(AmplifierCall& call) override;
	std::optional<AmplifierCall> CallOf(int callId) const override;
	bool CallSetsUp(int callId) const override;
	bool CallUp() const override;
	std::optional<AmplifierCall> EndCall(int callId) override;
	CallReturn GiveBackFromCall(const AmplifierCall& call) override;
	void RestartPages() override { RestartOnNextPacket(); }

	// Every page connects again at its next packet (a line input or the
	// microphone gave the outputs back).
	void ReprocessAll();

	// The unit's own use of a sound path's device, decided in one step
	// with the pages and calls (run loop). The unit takes path `path`: the
	// page that plays there gives its sound port up ("Multicast stream
	// priority <p> is shutting down for <holder>") and keeps its channel
	// and ports without sound; the unit's device opens (OpenHeldDevice)
	// once that sound port has closed. Until the unit gives the path back
	// no page opens it, but an emergency all-call, which takes it from the
	// unit (" Emergency All-Call takes sound path <n> back"); a call's take
	// ends the hold too (the call's device takes the place of the unit's).
	// While a call is up, or an emergency all-call plays on the path, the
	// unit waits for it (CallUp, AllCall). A unit that waits gets the path
	// in the same decision that ends what had it (the all-call's end, the
	// call's give-back): its device opens and it hears so (HeldPathBack).
	// `everyOutput`: the unit's use reaches every output (an analog
	// microphone switched onto them): while it wants the path every page
	// but an emergency all-call is held off, and an all-call on any path
	// takes it back.
	using Hold = UnitHold::Verdict;
	Hold HoldPath(unsigned path, const char* holder, bool everyOutput = false);
	// Where the unit's hold on `path` stands (Free outside the paths).
	UnitHold::State HoldOf(unsigned path) const;
	// The unit gives path `path` back (or waits for it no more): its device
	// closes (CloseHeldDevice), and a page that played there without sound
	// connects anew at its next packet, live, and opens the path again.
	void GiveBackPath(unsigned path);
	// Device work of the unit's hold on `path` (its device's connect to a
	// call): runs in order with the path's other device work, only while
	// the hold stands and its device is open. True when it ran. `work`
	// must not decide about the output.
	template <class Work>
	bool OnHeldPath(unsigned path, Work&& work)
	{
		return path < kMaxPaths && turns_[path].RunIfDue([&] { return HoldStands(path); }, work);
	}
	// Before the page streams end (exit, lost transport): the unit gives
	// every sound path up.
	void ReleasePaths();

	// The records. Reads take no lock (a unit's rules read them under the
	// output's lock).
	ChannelRecords& Channels() { return channels_; }
	const ChannelRecords& Channels() const { return channels_; }
	// What output `port` plays (idle outside 1..outputs), and sound path
	// `path` (a path beyond the ports' own: the page there).
	unsigned PortPriority(unsigned port) const;
	unsigned PathPriority(unsigned path) const;
	// The port's priority and when it last changed (ns), read together.
	struct PortState {
		unsigned priority;
		uint64_t changedNs;
	};
	PortState PortStateOf(unsigned port) const;
	// The port's base level (0 outside 1..outputs).
	int BaseVolume(unsigned port) const;
	void SetBaseVolume(unsigned port, int volume);
	// Sound path `path`, null when it has none.
	PortController* SoundPath(unsigned path) const;
	unsigned SoundPathCount() const { return pathCount_.load(); }

	// Run-loop writes outside pages and calls, each one step. Port `port`
	// plays `priority` (a backup tone, a line input).
	void SetPortPriority(unsigned port, unsigned priority);
	// `port` goes idle unless it plays `keep`; what it played when it
	// went idle.
	std::optional<unsigned> IdlePortUnless(unsigned port, unsigned keep);
	// A backup tone has ended: channel `k` and port `k` go idle.
	void EndTone(unsigned k);
	// No call holds a channel any more (the SIP side started afresh).
	void ForgetCalls();
	// Sound path `path` plays `port` in `codec` (a stream that is no page);
	// the create and attach statuses.
	struct PathPlay {
		sm_status_t created;
		sm_status_t attached;
	};
	[[nodiscard]] PathPlay PlayOnPath(unsigned path, MediaPort* port, CodecType codec);
	// The unit gives sound path `path` up: it stops what it plays; `idle`:
	// and its priority goes idle.
	void ReleasePath(unsigned path, bool idle);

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

	// Disabled audio: only emergency all-calls are heard.
	void DisableAudio();
	void EnableAudio();
	bool AudioDisabled() const { return audioDisabled_; }

private:
	struct Start;
	struct PageIn;
	struct PagePlan;
	// What a path's device is to play: the page (or other stream) of
	// `port` in `codec` for `channel` (0: no page's), attached when
	// `attach`; or, `held`, the unit's own device (HoldPath).
	struct PathWant {
		MediaPort* port = nullptr;
		CodecType codec = CODEC_NONE;
		bool attach = false;
		unsigned channel = 0;
		bool held = false;
	};

	void Connect(MediaStream* stream);
	// The connect's one step under mutex_, in the order a page is decided:
	// which channel (a takeover may change it), which ports and path, how
	// it ranks there, then the path it takes and its record.
	PagePlan DecidePage(const PageIn& in);
	// The steps, each under mutex_. The channel the page may play on (0:
	// none: a more urgent page has it, or its sound port failed a moment
	// ago).
	unsigned WhichChannel(const PageIn& in, Sayings& said) const;
	// The page's sound path; kNoSoundPath refuses it.
	unsigned WhichPath(unsigned channel, const std::vector<unsigned>& outputs) const;
	// How the page enters its channel: anew (its sound port opens),
	// routed again to ports that came back, or not at all.
	enum class Entry { Refused, Anew, Rerouted };
	Entry Rank(const PagePlan& plan, bool takenOver) const;
	// What the channel played on another path leaves it.
	void LeavePreviousPath(PagePlan& plan);
	// The page's path is cleared for it and wants its stream; false: the
	// page is recorded without sound until its ports come back.
	bool TakePath(const PageIn& in, PagePlan& plan);
	// The outputs whose priority the page takes.
	std::vector<unsigned> PortsTaken(const PagePlan& plan, bool takenOver) const;
	void RecordPage(const PageIn& in, PagePlan& plan, const std::vector<unsigned>& taken);
	// What the page start writes and logs once the lock is let go.
	void PlanStart(const PageIn& in, const std::vector<unsigned>& ports, const std::vector<unsigned>& taken,
		       bool rerouted, PagePlan& plan);
	// A page whose sound port could not be made gives back, in one step,
	// what its decision took, unless a later decision changed its path.
	void UndoPage(const PagePlan& plan);
	void PostPortWrites(const Start& start);
	// Makes path `path`'s device what its latest decision says (again:
	// attach the same stream once more when it already does). A failure is
	// logged by the path's port controller.
	[[nodiscard]] sm_status_t SyncPath(unsigned path, bool again = false);

	// Under mutex_, what a decision does to the record. A unit gives a
	// path up with Release*; a path is cleared for something more urgent;
	// a page or call leaves what it held.
	// The page on `channel` (of `priority`, to `map`) leaves its sound
	// path and the ports it still holds but `keep`, which go idle; those
	// ports, for the unit's PortLeft. Paths whose device has to follow
	// are added to `sync`.
	std::vector<unsigned> LeaveAll(unsigned channel, unsigned priority, const std::vector<unsigned>& map,
				       const std::vector<unsigned>& keep, Sayings& said, std::vector<unsigned>& sync);
	// `path` is cleared for something more urgent: the pages that played
	// there connect anew at their next packet.
	void ClearPath(unsigned path, std::vector<unsigned>& sync);
	// The pages that play on `path` give their sound up for the unit's
	// hold and keep their channels and ports.
	void HoldPages(unsigned path, Sayings& said);
	// An emergency all-call plays on `path`.
	bool AllCallOn(unsigned path) const;
	// An emergency all-call keeps the unit's hold on `path` waiting: one on
	// the path, or on any path for a hold of every output.
	bool AllCallKeeps(unsigned path) const;
	// `path` comes back to the unit that waits for it, unless a call is up
	// or an emergency all-call plays there: true when it does (its device
	// is to follow, then HeldBack).
	bool ReturnHold(unsigned path, Sayings& said);
	// Device work of a path that came back to the unit, then the unit's
	// word of it.
	void HeldBack(unsigned path);
	// `channel`'s page no longer wants `path` (it plays elsewhere or has
	// ended): a path beyond the ports' own goes idle if it played `priority`.
	void LeavePath(unsigned path, unsigned channel, unsigned priority, Sayings& said, std::vector<unsigned>& sync);
	// A decision about `path`: it is to play `want`.
	DeviceTurns::Turn Want(unsigned path, const PathWant& want);
	// Under mutex_: the unit's hold on `path` ends; a page that played
	// there without sound connects anew at its next packet.
	void EndHold(unsigned path, std::vector<unsigned>& sync);
	// The unit holds `path` and its device is open (the path's device
	// lock held).
	bool HoldStands(unsigned path) const;
	// Device work of `path`: the unit's device closes, if it is open.
	void CloseHeld(unsigned path);
	void SetPriority(PortController& record, unsigned priority, Sayings& said);
	void SetPortPriority(unsigned port, unsigned priority, Sayings& said);
	// `priority` leaves `port`: it goes idle if it still plays `priority`.
	bool LeavePort(unsigned port, unsigned priority, Sayings& said);
	bool PlaysPage(unsigned channel) const;
	// Pages on other channels than `channel` that asked for one of
	// `ports` connect again at their next packet.
	void ReprocessWanting(unsigned channel, const std::vector<unsigned>& ports);
	std::vector<unsigned> PortsIn(std::vector<unsigned> ports) const;
	// Those of `ports` whose outputs `priority` holds.
	std::vector<unsigned> HeldPorts(std::vector<unsigned> ports, unsigned priority);

	// Under mutex_: the policy's channel rules. The channel a stream of
	// `priority` takes when none plays that priority (0: none), and the
	// channel a one-port stream (`forCall`: a call) takes over.
	unsigned FreeChannel(unsigned priority) const;
	std::optional<PagePortTakeover> PortTakeover(const std::vector<unsigned>& ports, unsigned priority, bool forCall,
						     Sayings& said) const;

	void Resume(unsigned priority);

	const MultiChannelPagePolicy& policy_;
	MultiChannelPageOwner& owner_;
	const std::vector<unsigned> running_;
	std::atomic<AmplifierCalls*> calls_{nullptr};
	PageMuteList muted_;
	std::atomic<bool> restart_{false};
	std::atomic<bool> audioDisabled_{false};
	std::atomic<bool> lineInputActive_{false};

	// The records: changed under mutex_ only.
	mutable std::mutex mutex_;
	ChannelRecords channels_;
	std::array<std::unique_ptr<PortController>, kMaxPaths> paths_;
	std::atomic<unsigned> pathCount_{0};
	CallSlot call_;
	std::array<PathWant, kMaxPaths> want_;
	// When a channel last failed to get a sound port (clock ns): the next
	// try waits a second, not every packet of the page.
	std::array<int64_t, ChannelRecords::kMaxChannels> soundPortFailedNs_{};
	// The channel's page is recorded without a sound port of its own.
	std::array<bool, ChannelRecords::kMaxChannels> soundless_{};
	// Each path's decisions and the device work that follows them.
	std::array<DeviceTurns, kMaxPaths> turns_;
	// The unit's device is open on the path: under the path's device lock.
	std::array<bool, kMaxPaths> heldOpen_{};
	// The unit's hold on each path and its name in the log: under mutex_.
	std::array<UnitHold, kMaxPaths> holds_{};
	std::array<const char*, kMaxPaths> holders_{};
};
