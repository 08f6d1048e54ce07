#include "MultiChannelPageOutput.h"

#include <algorithm>
#include <chrono>

#include "ChannelChoice.h"
#include "ChannelPages.h"
#include "KorvaneLogger.h"
#include "KorvaneShared.h"
#include "LogSink.h"
#include "MulticastSessions.h"
#include "PortController.h"
#include "SipLog.h"
#include "StatusReport.h"
#include "media/KorvaneMedia.h"
#include "media/MediaStream.h"
#include "media/MulticastTable.h"
#include "platform/Clock.h"

namespace {

constexpr unsigned kIdle = ChannelRecords::kIdle;
constexpr unsigned kCall = NORM_INTERCOM_PRIORITY;
constexpr unsigned kOpusFadeMs = 2500;
constexpr int64_t kSoundPortRetryNs = 1000000000;
// A path number in the log when the page has none.
constexpr unsigned kNoPathShown = 99;

// A MULTICAST line; a policy's null text is no line.
void logMc(const char* text)
{
	if (text)
		LoggerManager::getInstance()->log(KorvaneLogCategory::MULTICAST, text);
}

void logMc(const std::string& text)
{
	logMc(text.c_str());
}

const ModuleLog kLog{"paging"};

bool isCall(unsigned priority)
{
	return priority == static_cast<unsigned>(EMER_INTERCOM_PRIORITY) ||
	       priority == static_cast<unsigned>(NORM_INTERCOM_PRIORITY);
}

// The output whose channels the end checks read.
std::atomic<MultiChannelPageOutput*> g_checked{nullptr};

template <unsigned K>
unsigned checkedPriority()
{
	MultiChannelPageOutput* out = g_checked.load();
	return out ? out->Channels().Priority(K) : kIdle;
}

}  // namespace

// What a page start writes to its ports on the run loop.
struct MultiChannelPageOutput::Start {
	unsigned channel;
	unsigned priority;
	std::vector<unsigned> taken;
	bool rerouted;
	int volume;
	unsigned fadeMs;
	// The ports the start report names.
	std::vector<unsigned> reported;
};

MultiChannelPageOutput::MultiChannelPageOutput(const MultiChannelPagePolicy& policy, MultiChannelPageOwner& owner)
	: policy_(policy), owner_(owner), channels_(policy.channels)
{
	std::vector<unsigned> outputs;
	for (unsigned p = 1; p <= policy_.outputs; ++p)
		outputs.push_back(p);
	muted_.SetPagePorts(outputs);
}

MultiChannelPageOutput::~MultiChannelPageOutput()
{
	MultiChannelPageOutput* self = this;
	g_checked.compare_exchange_strong(self, nullptr);
}

void MultiChannelPageOutput::SetUpEndChecks(const char* operation)
{
	static const channelpages::PriorityReader readers[ChannelRecords::kMaxChannels] = {
		&checkedPriority<1>, &checkedPriority<2>, &checkedPriority<3>, &checkedPriority<4>};
	g_checked = this;
	channelpages::SetupChannelPageTimers(channels_.count(), readers, operation);
}

std::vector<unsigned> MultiChannelPageOutput::PortsIn(std::vector<unsigned> ports) const
{
	// Port numbers outside the unit's outputs are never used as indexes.
	ports.erase(std::remove_if(ports.begin(), ports.end(), [&](unsigned p) { return p < 1 || p > policy_.outputs; }),
		    ports.end());
	return ports;
}

bool MultiChannelPageOutput::PlaysPage(unsigned channel) const
{
	const unsigned p = channels_.Priority(channel);
	return p != kIdle && !isCall(p) && channels_[channel].GetStreamPortName() != "NONE";
}

int MultiChannelPageOutput::OnPacket(MediaStream* stream)
{
	if (!stream)
		return 0;
	if (muted_.AllMuted() && !owner_.PagesPassWhenAllMuted())
		return 0;
	MediaPort* port = nullptr;
	const sm_status_t status = media_stream_get_port(stream, &port);
	if (status != SM_SUCCESS || !port) {
		sm_perror(policy_.sender, "Error getting stream_port in multicast_callback",
			  status != SM_SUCCESS ? status : SM_EINVAL);
		return 0;
	}
	if (owner_.TakeOtherPacket(stream, port))
		return 0;
	if (restart_.exchange(false)) {
		logMc("Communication ended, be sure to restart any comms in progress");
		Connect(stream, port);
		return 0;
	}
	// Nearly every packet is of a page already connected: nothing to do.
	if (!channels_.IsConnected(port->name()))
		Connect(stream, port);
	return 0;
}

void MultiChannelPageOutput::Connect(MediaStream* stream, MediaPort* port)
{
	if (owner_.PagesSuspended())
		return;
	std::optional<channelpages::PageChannel> page =
		channelpages::ChoosePageChannel(stream, policy_.sender, channels_, [this](unsigned p) {
			const unsigned c = owner_.FreeChannel(p);
			if (c == 0)
				logMc(policy_.noFreeChannelText);
			return c;
		});
	if (!page)
		return;
	const unsigned priority = page->priority;
	unsigned channel = page->channel;
	const int64_t nowNs =
		std::chrono::duration_cast<std::chrono::nanoseconds>(platform::clock().now().time_since_epoch()).count();
	const int64_t failedNs = soundPortFailedNs_[channel - 1].load();
	if (failedNs != 0 && nowNs - failedNs < kSoundPortRetryNs)
		return;
	if (priority == static_cast<unsigned>(E_ALL_CALL_PRIORITY)) {
		logMc("Emergency All-Call");
		// The hang-up is posted: the all-call connects at once.
		if (AmplifierCalls* calls = calls_.load())
			calls->EndForAllCall();
	}

	std::vector<unsigned> wanted = channelpages::PagePorts(stream, page->info);
	bool takenOver = false;
	if (const std::optional<PagePortTakeover> t = owner_.PortTakeover(wanted, priority);
	    t && channels_.valid(t->channel)) {
		channel = t->channel;
		takenOver = true;
		DisableMulticastPriority(t->paused);
	}
	wanted = PortsIn(std::move(wanted));
	muted_.RemoveMuted(wanted);
	const std::vector<unsigned> ports = owner_.PlayablePorts(wanted, priority, channel);
	if (ports.empty())
		return;
	const std::vector<unsigned> outputs = owner_.OutputsOf(ports);

	const s_multicast_channel_cfg* row = channelpages::RowOf(priority);
	const CodecType codec = channelpages::CodecOf(row);
	const int volume = row ? row->volume : 0;
	logMc(codec == CODEC_OPUS ? policy_.opusText : codec == CODEC_G711 ? policy_.g711Text : policy_.g722Text);
	const unsigned path = owner_.SoundPathOf(channel, outputs);
	if (path == MultiChannelPageOwner::kNoSoundPath)
		return;

	// The channel may have changed to the one that is taken over.
	const unsigned held = channels_.Priority(channel);
	const bool processed = channels_[channel].GetChannelProcessed();
	const bool anew = priority < held || takenOver || channels_.SoundLost(channel) ||
			  (policy_.connectAnewWhenPortsReturn && !processed);
	const bool rerouted = !anew && priority == held && !processed;
	if (!anew && !rerouted)
		return;

	std::vector<unsigned> taken;
	bool sound = true;
	unsigned letGo = 0;
	if (anew) {
		if (policy_.refuseBusySinglePort && outputs.size() == 1 && !takenOver &&
		    owner_.PortPriority(outputs[0]) <= priority)
			return;
		if (!owner_.TakesPagesOf(priority))
			return;
		// What this channel played on another path lets go of it.
		if (PlaysPage(channel) && !soundless_[channel - 1]) {
			const unsigned before = owner_.SoundPathOf(channel, channels_[channel].GetPortMap());
			if (before != path && before != MultiChannelPageOwner::kNoSoundPath) {
				if (PortController* old = owner_.SoundPath(before))
					// Logs its own failure.
					(void)old->SoundPortDisconnect();
				owner_.SoundPathReleased(before, held);
			}
		}
		// A call that lets the path go from here on wins over this connect.
		letGo = LetGoCount(path);
		sound = owner_.ClearSoundPath(path, priority);
		if (sound) {
			// A page of another channel on the same path loses it.
			for (unsigned d = 1; d <= channels_.count(); ++d)
				if (d != channel && PlaysPage(d) && !soundless_[d - 1] &&
				    owner_.SoundPathOf(d, channels_[d].GetPortMap()) == path)
					channels_.LoseSound(d);
			PortController* soundPort = owner_.SoundPath(path);
			if (!soundPort)
				return;
			// Logs its own failure.
			(void)soundPort->SoundPortDisconnect();
			if (soundPort->CreateSoundPort(codec) != SM_SUCCESS) {
				soundPortFailedNs_[channel - 1] = nowNs;
				return;
			}
			soundPortFailedNs_[channel - 1] = 0;
			for (unsigned p : outputs)
				owner_.PauseMaskingForPage(p);
			owner_.SoundPathTaken(path, priority);
			for (unsigned p : outputs)
				if (takenOver || priority <= owner_.PortPriority(p))
					taken.push_back(p);
		}
	} else {
		logMc("  Reprocessed stream - router reconnect with priority " + std::to_string(priority + 1));
		for (unsigned p : outputs)
			if (owner_.PortPriority(p) > priority)
				taken.push_back(p);
	}
	// A port changes hands only if nothing more urgent (a call, on the SIP
	// thread) took it meanwhile.
	std::vector<std::pair<unsigned, unsigned>> tookFrom;
	taken.erase(std::remove_if(taken.begin(), taken.end(),
				   [&](unsigned p) {
					   const std::optional<unsigned> was =
						   owner_.ChangePortPriority(p, priority, anew ? priority : priority + 1, kIdle);
					   if (was)
						   tookFrom.emplace_back(p, *was);
					   return !was;
				   }),
		    taken.end());
	if (sound && owner_.RoutesPageAudio())
		if (PortController* soundPort = owner_.SoundPath(path))
			// Logs its own failure.
			(void)soundPort->SoundPortAttach(port);
	if (sound && anew && LetGoCount(path) != letGo) {
		// A call took the path while this page connected: the page plays
		// without it, as it would have had it come a moment later.
		if (PortController* soundPort = owner_.SoundPath(path))
			// Logs its own failure.
			(void)soundPort->SoundPortDisconnect();
		owner_.SoundPathReleased(path, priority);
		sound = false;
	}
	if (!channels_.Record(channel, priority, port->name(), outputs, owner_.OutputsOf(wanted))) {
		// A call holds the channel by now: what the page took goes back.
		if (sound && anew) {
			if (PortController* soundPort = owner_.SoundPath(path))
				// Logs its own failure.
				(void)soundPort->SoundPortDisconnect();
			owner_.SoundPathReleased(path, priority);
		}
		for (const auto& [p, was] : tookFrom)
			(void)owner_.ChangePortPriority(p, was, priority, priority);
		return;
	}
	if (sound && anew && policy_.playDeviceText) {
		logMc(policy_.playDeviceText + std::to_string(path));
		if (policy_.playPriorityText)
			logMc(policy_.playPriorityText + std::to_string(priority));
		if (policy_.playChannelText)
			logMc(policy_.playChannelText + std::to_string(channel));
	}

	if (anew && policy_.showPagePorts)
		for (unsigned p : ports)
			logMc("  Port " + std::to_string(p) + "  Priority: " + std::to_string(owner_.PortPriority(p)) +
			      "  Channel: " + std::to_string(channel));
	channelpages::StartChannelPageTimer(channel, policy_.sender);
	soundless_[channel - 1] = !sound;
	const unsigned fade = codec == CODEC_OPUS ? kOpusFadeMs : rerouted ? policy_.reroutedFadeMs : policy_.pageFadeMs;
	PostPortWrites({channel, priority, taken, rerouted, volume, fade, ports});
	if (owner_.PausesLessUrgentPages())
		DisableLowerPriorityMulticasts(priority + 1);
	if (policy_.showChannelStreams)
		channelpages::ShowChannelStreams(policy_.channels);
}

void MultiChannelPageOutput::PostPortWrites(const Start& start)
{
	owner_.PostPageWork([this, start] {
		// A port that another page or a call has taken since is theirs.
		const auto still = [&](unsigned p) {
			return owner_.PortPriority(p) == start.priority && channels_.Priority(start.channel) == start.priority;
		};
		for (unsigned p : start.taken)
			if (still(p))
				owner_.QuietPort(p, start.rerouted);
		for (unsigned p : start.taken)
			if (still(p))
				owner_.RoutePort(start.channel, p);
		for (unsigned p : start.taken)
			if (still(p))
				owner_.SetPortLevel(p, start.volume, start.fadeMs);
		sr_report(start.reported, SR_EVENT_PAGE, SR_STATE_IN_PROGRESS);
	});
}

std::vector<unsigned> MultiChannelPageOutput::LetGoOfPage(unsigned channel, unsigned priority,
							  const std::vector<unsigned>& map, const std::vector<unsigned>& keep)
{
	std::vector<unsigned> freed;
	for (unsigned port : PortsIn(map))
		if (std::find(keep.begin(), keep.end(), port) == keep.end() && ReleasePortOf(port, priority))
			freed.push_back(port);
	const unsigned path = owner_.SoundPathOf(channel, map);
	if (path != MultiChannelPageOwner::kNoSoundPath && !soundless_[channel - 1]) {
		DisconnectPath(path);
		owner_.SoundPathReleased(path, priority);
	}
	soundless_[channel - 1] = false;
	return freed;
}

int MultiChannelPageOutput::Finished(unsigned channel)
{
	if (!channels_.valid(channel))
		return 0;
	const unsigned p = channels_.Priority(channel);
	if (isCall(p) || (p == kIdle && !policy_.endIdleChannel))
		return 0;
	std::string line = policy_.finishedText + std::to_string(channel);
	if (policy_.lastPriorityText)
		line += policy_.lastPriorityText + std::to_string(p);
	logMc(line);
	const std::vector<unsigned> map = channels_[channel].GetPortMap();
	const std::vector<unsigned> mine = PortsIn(map);
	const size_t freeing = static_cast<size_t>(
		std::count_if(mine.begin(), mine.end(), [&](unsigned port) { return owner_.PortPriority(port) == p; }));
	if (policy_.allPortsEndText && freeing == policy_.outputs)
		logMc(policy_.allPortsEndText);
	else if (policy_.onePortEndText && freeing == 1 && mine.size() == 1)
		logMc(policy_.onePortEndText + std::to_string(mine[0]));
	if (policy_.soundPathEndText) {
		const unsigned path = owner_.SoundPathOf(channel, map);
		logMc(policy_.soundPathEndText +
		      std::to_string(path == MultiChannelPageOwner::kNoSoundPath ? kNoPathShown : path));
	}
	const std::vector<unsigned> freed = LetGoOfPage(channel, p, map);
	for (unsigned port : freed)
		owner_.ReleasePort(channel, port);
	channels_.Close(channel);
	logMc(policy_.priorityResetText + std::to_string(kIdle));
	if (policy_.closeChannelText)
		kLog.printf("%s%u\n", policy_.closeChannelText, channel);
	sr_report(map, SR_EVENT_PAGE, SR_STATE_TERMINATED);
	Resume(p);
	ReprocessWanting(channel, freed);
	if (audioDisabled_)
		DisableAudio();
	return 0;
}

void MultiChannelPageOutput::Resume(unsigned priority)
{
	channelpages::ResumePausedPages(lineInputActive_, priority);
}

void MultiChannelPageOutput::ReprocessWanting(unsigned channel, const std::vector<unsigned>& ports)
{
	for (unsigned d = 1; d <= channels_.count(); ++d) {
		if (d == channel || !PlaysPage(d))
			continue;
		const std::vector<unsigned> wanted = channels_.Wanted(d);
		if (std::any_of(wanted.begin(), wanted.end(),
				[&](unsigned p) { return std::find(ports.begin(), ports.end(), p) != ports.end(); }))
			channels_.Reprocess(d);
	}
}

unsigned MultiChannelPageOutput::ChannelForCall(unsigned port, unsigned& paused)
{
	paused = 0;
	unsigned channel = owner_.FreeChannel(kCall);
	// Nothing is paused or cut until the call is taken.
	if (const std::optional<PagePortTakeover> t = owner_.CallPortTakeover({port}, kCall);
	    t && channels_.valid(t->channel)) {
		channel = t->channel;
		paused = t->paused;
	}
	return channels_.valid(channel) ? channel : 0;
}

unsigned MultiChannelPageOutput::OutputOf(unsigned port)
{
	const std::vector<unsigned> outputs = owner_.OutputsOf({port});
	return outputs.empty() ? port : outputs.front();
}

bool MultiChannelPageOutput::TakeForCall(const AmplifierCall& call)
{
	const unsigned channel = call.channel;
	if (!channels_.valid(channel))
		return false;
	// The call's priority first: from here on no page takes the channel,
	// the call's output or a path that feeds it, whatever lets go below.
	// What came more urgent since the call was weighed keeps them.
	const std::optional<unsigned> was = owner_.ChangePortPriority(call.output, kCall, kCall, kIdle);
	if (!was)
		return false;
	const std::optional<ChannelRecords::Held> held = channels_.HandToCall(channel, call.id, kCall);
	if (!held) {
		(void)owner_.ChangePortPriority(call.output, *was, kCall, kCall);
		return false;
	}
	const unsigned p = held->priority;
	const std::vector<unsigned>& map = held->ports;
	if (p != kIdle && !isCall(p) && held->name != "NONE") {
		const std::string line =
			"Multicast stream priority " + std::to_string(p) + " is shutting down for this intercom call";
		if (policy_.callTakesChannelInIntercomLog)
			LoggerManager::getInstance()->log(KorvaneLogCategory::INTERCOM, line);
		else
			kLog.info(line);
		const std::vector<unsigned> freed = LetGoOfPage(channel, p, map, {call.output});
		owner_.PostPageWork([this, channel, freed] {
			// A port that a page has taken since is the page's.
			for (unsigned port : freed)
				if (owner_.PortPriority(port) == kIdle)
					owner_.ReleasePort(channel, port);
		});
	}
	owner_.FreePathsForCall(call.output);
	if (call.paused != 0)
		DisableMulticastPriority(call.paused);
	if (owner_.PausesLessUrgentPages())
		DisableLowerPriorityMulticasts(kCall);
	return true;
}

CallReturn MultiChannelPageOutput::GiveBackFromCall(const AmplifierCall& call)
{
	CallReturn back;
	back.output = ReleasePortOf(call.output, kCall);
	back.channel = channels_.EndCall(call.channel, call.id);
	if (back.channel) {
		Resume(kCall);
		ReprocessWanting(call.channel, back.output ? PortsIn({call.output}) : std::vector<unsigned>{});
	}
	return back;
}

bool MultiChannelPageOutput::ReleasePortOf(unsigned port, unsigned priority)
{
	return owner_.ChangePortPriority(port, kIdle, priority, priority).has_value();
}

unsigned MultiChannelPageOutput::LetGoCount(unsigned path) const
{
	return path < pathLetGo_.size() ? pathLetGo_[path].load() : 0;
}

void MultiChannelPageOutput::DisconnectPath(unsigned path)
{
	if (path < pathLetGo_.size())
		++pathLetGo_[path];
	if (PortController* sound = owner_.SoundPath(path))
		// Logs its own failure.
		(void)sound->SoundPortDisconnect();
}

void MultiChannelPageOutput::LetPathGo(unsigned path)
{
	DisconnectPath(path);
	for (unsigned c = 1; c <= channels_.count(); ++c)
		if (PlaysPage(c) && owner_.SoundPathOf(c, channels_[c].GetPortMap()) == path)
			channels_.LoseSound(c);
}

void MultiChannelPageOutput::ReleaseSoundPorts()
{
	// A sound port reads its page's stream until it is gone.
	for (unsigned path = 0; path < owner_.SoundPathCount(); ++path)
		if (PortController* sound = owner_.SoundPath(path))
			// Logs its own failure.
			(void)sound->SoundPortDisconnect();
	channels_.ForgetConnected();
}

std::optional<PagePortTakeover> MultiChannelPageOutput::TwoPortTakeover(const std::vector<unsigned>& ports,
									   unsigned priority)
{
	if (channels_.count() < 2 || policy_.outputs < 2)
		return std::nullopt;
	std::vector<unsigned> held;
	std::vector<std::vector<unsigned>> maps;
	for (unsigned k = 1; k <= 2; ++k) {
		held.push_back(owner_.PortPriority(k));
		maps.push_back(channels_[k].GetPortMap());
	}
	const std::optional<channelchoice::Takeover> t = channelchoice::TwoChannelTakeover(
		held, maps, ports, priority, {policy_.takeoverNamesOtherPort, policy_.useChannelText});
	if (!t)
		return std::nullopt;
	return PagePortTakeover{t->channel, t->paused};
}

void MultiChannelPageOutput::MutePages(const std::string& extension, unsigned port, bool mute)
{
	if (port < 1 || port > policy_.outputs) {
		LoggerManager::getInstance()->log(KorvaneLogLevel::WARNING, std::string(mute ? "Mute" : "Unmute") +
										    " for extension " + extension +
										    ": no account has it, ignored");
		return;
	}
	logMc(std::string(mute ? "Muting" : "Unmuting") + " pages for extension " + extension + " (port " +
	      std::to_string(port) + ")");
	if (mute)
		muted_.Mute(port);
	else
		muted_.Unmute(port);
}

void MultiChannelPageOutput::DisableAudio()
{
	audioDisabled_ = true;
	kLog.info(" Disabling Audio (this device will only receive emergency all-call pages)");
	DisableOpusMulticasts();
	owner_.AudioDisableChanged(true);
}

void MultiChannelPageOutput::EnableAudio()
{
	kLog.info(" Enabling Audio");
	audioDisabled_ = false;
	EnableHigherPriorityMulticasts(NORM_INTERCOM_PRIORITY);
	owner_.AudioDisableChanged(false);
}
