#include "MultiChannelPageOutput.h"

#include <algorithm>
#include <chrono>

#include "ChannelChoice.h"
#include "ChannelPages.h"
#include "KorvaneLogger.h"
#include "KorvaneShared.h"
#include "LogSink.h"
#include "MulticastSessions.h"
#include "OrderMarks.h"
#include "PageStream.h"
#include "SipLog.h"
#include "StatusReport.h"
#include "media/KorvaneMedia.h"
#include "media/MediaStream.h"
#include "media/MulticastTable.h"
#include "platform/Clock.h"

namespace {

constexpr unsigned kCall = NORM_INTERCOM_PRIORITY;
constexpr unsigned kAllCall = E_ALL_CALL_PRIORITY;
constexpr unsigned kNoSoundPath = MultiChannelPageOwner::kNoSoundPath;
constexpr unsigned kOpusFadeMs = 2500;
constexpr int64_t kSoundPortRetryNs = 1000000000;
// A path number in the log when the page has none.
constexpr unsigned kNoPathShown = 99;

const ModuleLog kLog{"paging"};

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

// The same, said once the lock is let go.
void sayMc(Sayings& said, const char* text)
{
	if (text)
		said.push_back([text] { logMc(text); });
}

void sayMc(Sayings& said, std::string text)
{
	said.push_back([text = std::move(text)] { logMc(text); });
}

void sayAll(const Sayings& said)
{
	for (const std::function<void()>& line : said)
		line();
}

bool isCall(unsigned priority)
{
	return priority == static_cast<unsigned>(EMER_INTERCOM_PRIORITY) || priority == kCall;
}

bool has(const std::vector<unsigned>& list, unsigned value)
{
	return std::find(list.begin(), list.end(), value) != list.end();
}

void add(std::vector<unsigned>& list, unsigned value)
{
	if (!has(list, value))
		list.push_back(value);
}

int64_t nowNs()
{
	return std::chrono::duration_cast<std::chrono::nanoseconds>(platform::clock().now().time_since_epoch()).count();
}

// The output whose channels the end checks read.
std::atomic<MultiChannelPageOutput*> g_checked{nullptr};

template <unsigned K>
unsigned checkedPriority()
{
	MultiChannelPageOutput* out = g_checked.load();
	return out ? out->Channels().Priority(K) : LOWEST_PRIORITY;
}

}  // namespace

// What a page start writes to its ports on the run loop.
struct MultiChannelPageOutput::Start {
	unsigned channel = 0;
	unsigned priority = 0;
	std::vector<unsigned> taken;
	bool rerouted = false;
	int volume = 0;
	unsigned fadeMs = 0;
	// The ports the start report names.
	std::vector<unsigned> reported;
};

// What the connect knows of a page before it decides.
struct MultiChannelPageOutput::PageIn {
	MediaPort* port;
	unsigned priority;
	// The ports its row (or distribution) names, and those of them it may
	// use (the unit's, not muted, not kept by the unit).
	std::vector<unsigned> wanted;
	std::vector<unsigned> allowed;
	CodecType codec;
	const char* codecText;
	int64_t nowNs;
};

// What a page's connect decided, for the work that follows its lock.
struct MultiChannelPageOutput::PagePlan {
	Sayings said;
	// The call an emergency all-call displaced.
	std::optional<AmplifierCall> displaced;
	// The call whose channel or output the page was recorded over while
	// the call was still taken or ending: its device may still be open.
	std::optional<AmplifierCall> overCall;
	// The takeover's page to pause; 0: none.
	unsigned paused = 0;
	// The page was recorded.
	bool recorded = false;
	unsigned channel = 0;
	unsigned priority = 0;
	unsigned path = kNoSoundPath;
	bool sound = false;
	bool anew = false;
	// The page played on without sound: what its stream holds is old.
	bool dropBuffered = false;
	DeviceTurns::Turn turn = 0;
	// Paths whose device follows first (cleared or left), and the page's ports.
	std::vector<unsigned> sync;
	std::vector<unsigned> outputs;
	std::vector<std::pair<unsigned, unsigned>> shownPorts;
	Start start;
};

namespace {

std::vector<unsigned> allChannels(unsigned count)
{
	std::vector<unsigned> out;
	for (unsigned k = 1; k <= count; ++k)
		out.push_back(k);
	return out;
}

}  // namespace

MultiChannelPageOutput::MultiChannelPageOutput(const MultiChannelPagePolicy& policy, MultiChannelPageOwner& owner,
					       std::vector<unsigned> running)
	: policy_(policy), owner_(owner),
	  running_(running.empty() ? allChannels(policy.channels) : std::move(running)), channels_(policy.channels)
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

void MultiChannelPageOutput::MakeSoundPaths(const std::vector<SoundPathDevice>& devices)
{
	std::lock_guard<std::mutex> lock(mutex_);
	const unsigned made = pathCount_.load();
	unsigned k = made;
	for (; k < devices.size() && k < kMaxPaths; ++k) {
		const SoundPathDevice& d = devices[k];
		paths_[k] = std::make_unique<PortController>(d.port, d.capture, d.playback, d.volumeSwitch);
	}
	// Published once made: the paths before it never change.
	pathCount_ = k;
}

void MultiChannelPageOutput::SetUpEndChecks(const char* operation)
{
	static const channelpages::PriorityReader readers[ChannelRecords::kMaxChannels] = {
		&checkedPriority<1>, &checkedPriority<2>, &checkedPriority<3>, &checkedPriority<4>};
	g_checked = this;
	channelpages::SetupChannelPageTimers(channels_.count(), readers, operation);
}

// --- the records --------------------------------------------------------------

PortController* MultiChannelPageOutput::SoundPath(unsigned path) const
{
	return path < pathCount_.load() ? paths_[path].get() : nullptr;
}

unsigned MultiChannelPageOutput::PathPriority(unsigned path) const
{
	const PortController* record = SoundPath(path);
	return record ? record->GetPriority() : LOWEST_PRIORITY;
}

unsigned MultiChannelPageOutput::PortPriority(unsigned port) const
{
	return port >= 1 && port <= policy_.outputs ? PathPriority(port - 1) : LOWEST_PRIORITY;
}

MultiChannelPageOutput::PortState MultiChannelPageOutput::PortStateOf(unsigned port) const
{
	std::lock_guard<std::mutex> lock(mutex_);
	const PortController* record = port >= 1 && port <= policy_.outputs ? SoundPath(port - 1) : nullptr;
	if (!record)
		return {LOWEST_PRIORITY, 0};
	return {record->GetPriority(), record->GetLastUpdateTime().u64};
}

int MultiChannelPageOutput::BaseVolume(unsigned port) const
{
	const PortController* record = port >= 1 && port <= policy_.outputs ? SoundPath(port - 1) : nullptr;
	return record ? record->GetBaseVolume() : 0;
}

void MultiChannelPageOutput::SetBaseVolume(unsigned port, int volume)
{
	if (PortController* record = port >= 1 && port <= policy_.outputs ? SoundPath(port - 1) : nullptr)
		record->SetBaseVolume(volume);
}

void MultiChannelPageOutput::SetPriority(PortController& record, unsigned priority, Sayings& said)
{
	const PortTimestamp t = record.SetPriority(priority);
	said.push_back([priority, t] { PortController::LogPriority(priority, t); });
}

void MultiChannelPageOutput::SetPortPriority(unsigned port, unsigned priority, Sayings& said)
{
	if (PortController* record = port >= 1 && port <= policy_.outputs ? SoundPath(port - 1) : nullptr)
		SetPriority(*record, priority, said);
}

bool MultiChannelPageOutput::LeavePort(unsigned port, unsigned priority, Sayings& said)
{
	if (PortPriority(port) != priority || !SoundPath(port - 1))
		return false;
	SetPortPriority(port, LOWEST_PRIORITY, said);
	return true;
}

void MultiChannelPageOutput::SetPortPriority(unsigned port, unsigned priority)
{
	Sayings said;
	{
		std::lock_guard<std::mutex> lock(mutex_);
		SetPortPriority(port, priority, said);
	}
	sayAll(said);
}

std::optional<unsigned> MultiChannelPageOutput::IdlePortUnless(unsigned port, unsigned keep)
{
	Sayings said;
	std::optional<unsigned> was;
	{
		std::lock_guard<std::mutex> lock(mutex_);
		const unsigned now = PortPriority(port);
		if (now != keep && SoundPath(port - 1)) {
			SetPortPriority(port, LOWEST_PRIORITY, said);
			was = now;
		}
	}
	sayAll(said);
	return was;
}

void MultiChannelPageOutput::EndTone(unsigned k)
{
	Sayings said;
	{
		std::lock_guard<std::mutex> lock(mutex_);
		if (channels_.valid(k))
			channels_[k].SetPriority(LOWEST_PRIORITY);
		SetPortPriority(k, LOWEST_PRIORITY, said);
	}
	sayAll(said);
}

void MultiChannelPageOutput::ForgetCalls()
{
	std::lock_guard<std::mutex> lock(mutex_);
	channels_.ForgetCalls();
}

std::vector<unsigned> MultiChannelPageOutput::PortsIn(std::vector<unsigned> ports) const
{
	// Port numbers outside the unit's outputs are never used as indexes.
	ports.erase(std::remove_if(ports.begin(), ports.end(), [&](unsigned p) { return p < 1 || p > policy_.outputs; }),
		    ports.end());
	return ports;
}

std::vector<unsigned> MultiChannelPageOutput::HeldPorts(std::vector<unsigned> ports, unsigned priority)
{
	ports.erase(std::remove_if(ports.begin(), ports.end(),
				   [&](unsigned p) {
					   const std::vector<unsigned> outputs = owner_.OutputsOf({p});
					   return outputs.empty() ||
						  !std::all_of(outputs.begin(), outputs.end(), [&](unsigned o) {
							  return PortPriority(o) == priority;
						  });
				   }),
		    ports.end());
	return ports;
}

bool MultiChannelPageOutput::PlaysPage(unsigned channel) const
{
	const unsigned p = channels_.Priority(channel);
	return p != LOWEST_PRIORITY && !isCall(p) && channels_[channel].GetStreamPortName() != "NONE";
}

DeviceTurns::Turn MultiChannelPageOutput::Want(unsigned path, const PathWant& want)
{
	if (path >= kMaxPaths)
		return 0;
	want_[path] = want;
	return turns_[path].Decide();
}

void MultiChannelPageOutput::ClearPath(unsigned path, std::vector<unsigned>& sync)
{
	if (!SoundPath(path))
		return;
	Want(path, {});
	add(sync, path);
	for (unsigned c = 1; c <= channels_.count(); ++c)
		if (PlaysPage(c) && owner_.SoundPathOf(c, channels_[c].GetPortMap()) == path)
			channels_.LoseSound(c);
}

void MultiChannelPageOutput::LeavePath(unsigned path, unsigned channel, unsigned priority, Sayings& said,
				       std::vector<unsigned>& sync)
{
	if (path >= kMaxPaths || !SoundPath(path))
		return;
	// Another page may have the path by now: it keeps it.
	if (want_[path].channel == channel) {
		Want(path, {});
		add(sync, path);
	}
	// A path that is no port's own carries the priority of its page.
	if (path >= policy_.outputs && PathPriority(path) == priority)
		SetPriority(*paths_[path], LOWEST_PRIORITY, said);
}

std::vector<unsigned> MultiChannelPageOutput::LeaveAll(unsigned channel, unsigned priority,
						       const std::vector<unsigned>& map, const std::vector<unsigned>& keep,
						       Sayings& said, std::vector<unsigned>& sync)
{
	std::vector<unsigned> freed;
	for (unsigned port : PortsIn(map))
		if (!has(keep, port) && LeavePort(port, priority, said))
			freed.push_back(port);
	const unsigned path = owner_.SoundPathOf(channel, map);
	if (path != kNoSoundPath && !soundless_[channel - 1])
		LeavePath(path, channel, priority, said, sync);
	soundless_[channel - 1] = false;
	return freed;
}

void MultiChannelPageOutput::ReprocessWanting(unsigned channel, const std::vector<unsigned>& ports)
{
	for (unsigned d = 1; d <= channels_.count(); ++d) {
		if (d == channel || !PlaysPage(d))
			continue;
		const std::vector<unsigned> wanted = channels_.Wanted(d);
		if (std::any_of(wanted.begin(), wanted.end(), [&](unsigned p) { return has(ports, p); }))
			channels_.Reprocess(d);
	}
}

void MultiChannelPageOutput::ReprocessAll()
{
	std::lock_guard<std::mutex> lock(mutex_);
	channels_.ReprocessAll();
}

void MultiChannelPageOutput::Resume(unsigned priority)
{
	channelpages::ResumePausedPages(lineInputActive_, priority);
}

// --- the devices of the paths -------------------------------------------------

sm_status_t MultiChannelPageOutput::SyncPath(unsigned path, bool again)
{
	PortController* sound = SoundPath(path);
	if (!sound)
		return SM_SUCCESS;
	DeviceTurns& turns = turns_[path];
	sm_status_t status = SM_SUCCESS;
	turns.InOrder([&] {
		PathWant want;
		DeviceTurns::Turn latest;
		{
			std::lock_guard<std::mutex> lock(mutex_);
			want = want_[path];
			latest = turns.Latest();
		}
		if (latest == turns.Followed()) {
			if (again && want.port && want.attach)
				// Logs its own failure.
				status = sound->SoundPortAttach(want.port);
			return;
		}
		// What played there goes first; logs its own failure.
		(void)sound->SoundPortDisconnect();
		if (!want.held)
			CloseHeld(path);
		if (want.held && !heldOpen_[path]) {
			status = owner_.OpenHeldDevice(path);
			heldOpen_[path] = status == SM_SUCCESS;
		} else if (want.port) {
			status = sound->CreateSoundPort(want.codec);
		}
		// A sound port that failed is tried again by the path's next work.
		turns.SetFollowed(status == SM_SUCCESS ? latest : 0);
		// A failed attach is logged; the page stays recorded.
		if (status == SM_SUCCESS && want.port && want.attach)
			(void)sound->SoundPortAttach(want.port);
	});
	return status;
}

MultiChannelPageOutput::PathPlay MultiChannelPageOutput::PlayOnPath(unsigned path, MediaPort* port, CodecType codec)
{
	PortController* sound = SoundPath(path);
	if (!sound)
		return {SM_EINVAL, SM_EINVAL};
	DeviceTurns& turns = turns_[path];
	PathPlay play{SM_EINVAL, SM_EINVAL};
	turns.InOrder([&] {
		DeviceTurns::Turn turn;
		{
			std::lock_guard<std::mutex> lock(mutex_);
			turn = Want(path, {port, codec, false, 0});
		}
		CloseHeld(path);
		play.created = sound->CreateSoundPort(codec);
		if (play.created != SM_SUCCESS)
			return;
		turns.SetFollowed(turn);
		play.attached = sound->SoundPortAttach(port);
	});
	return play;
}

void MultiChannelPageOutput::ReleasePath(unsigned path, bool idle)
{
	Sayings said;
	{
		std::lock_guard<std::mutex> lock(mutex_);
		if (!SoundPath(path))
			return;
		Want(path, {});
		if (idle)
			SetPriority(*paths_[path], LOWEST_PRIORITY, said);
	}
	// Logs its own failure.
	(void)SyncPath(path);
	sayAll(said);
}

void MultiChannelPageOutput::ReleasePaths()
{
	{
		std::lock_guard<std::mutex> lock(mutex_);
		for (unsigned path = 0; path < SoundPathCount(); ++path) {
			Want(path, {});
			holds_[path] = {};
		}
		channels_.ForgetConnected();
	}
	// A sound port reads its page's stream until it is gone; logs its own
	// failure.
	for (unsigned path = 0; path < SoundPathCount(); ++path)
		(void)SyncPath(path);
}

void MultiChannelPageOutput::CloseHeld(unsigned path)
{
	if (!heldOpen_[path])
		return;
	heldOpen_[path] = false;
	owner_.CloseHeldDevice(path);
}

bool MultiChannelPageOutput::HoldStands(unsigned path) const
{
	if (!heldOpen_[path])
		return false;
	std::lock_guard<std::mutex> lock(mutex_);
	return want_[path].held;
}

// --- the unit's hold on a path ------------------------------------------------

MultiChannelPageOutput::Hold MultiChannelPageOutput::HoldPath(unsigned path, const char* holder, bool everyOutput)
{
	Sayings said;
	{
		std::lock_guard<std::mutex> lock(mutex_);
		if (path >= kMaxPaths || !SoundPath(path))
			return Hold::NoPath;
		if (holds_[path].Holds())
			return Hold::Taken;
		holders_[path] = holder;
		holds_[path].everyOutput = everyOutput;
		// What has the path keeps it; the unit gets it when that ends.
		if (!call_.Free()) {
			holds_[path].Wait();
			return Hold::CallUp;
		}
		if (AllCallKeeps(path)) {
			holds_[path].Wait();
			return Hold::AllCall;
		}
		holds_[path].Take();
		HoldPages(path, said);
		Want(path, {nullptr, CODEC_NONE, false, 0, true});
	}
	sayAll(said);
	// Logs its own failure; the path's next device work tries again.
	(void)SyncPath(path);
	return Hold::Taken;
}

UnitHold::State MultiChannelPageOutput::HoldOf(unsigned path) const
{
	std::lock_guard<std::mutex> lock(mutex_);
	return path < kMaxPaths ? holds_[path].state : UnitHold::State::Free;
}

void MultiChannelPageOutput::GiveBackPath(unsigned path)
{
	std::vector<unsigned> sync;
	{
		std::lock_guard<std::mutex> lock(mutex_);
		// A unit that only waited for the path leaves it to what has it.
		if (path >= kMaxPaths || !holds_[path].GiveBack())
			return;
		EndHold(path, sync);
	}
	OrderMarks::Reached(OrderMark::HeldPathGivenBack);
	// A page's connect may have done this already; logs its own failure.
	for (unsigned k : sync)
		(void)SyncPath(k);
}

void MultiChannelPageOutput::EndHold(unsigned path, std::vector<unsigned>& sync)
{
	Want(path, {});
	add(sync, path);
	for (unsigned c = 1; c <= channels_.count(); ++c)
		if (PlaysPage(c) && soundless_[c - 1] && owner_.SoundPathOf(c, channels_[c].GetPortMap()) == path)
			channels_.Reprocess(c);
}

void MultiChannelPageOutput::HoldPages(unsigned path, Sayings& said)
{
	// The page keeps its channel and ports; it is given its sound again
	// once the unit gives the path back.
	const char* holder = holders_[path] ? holders_[path] : "the unit";
	for (unsigned c = 1; c <= channels_.count(); ++c)
		if (PlaysPage(c) && !soundless_[c - 1] && owner_.SoundPathOf(c, channels_[c].GetPortMap()) == path) {
			soundless_[c - 1] = true;
			said.push_back([line = "Multicast stream priority " + std::to_string(channels_.Priority(c)) +
					       " is shutting down for " + holder] { kLog.info(line); });
		}
}

bool MultiChannelPageOutput::AllCallOn(unsigned path) const
{
	for (unsigned c = 1; c <= channels_.count(); ++c)
		if (PlaysPage(c) && !soundless_[c - 1] && channels_.Priority(c) == kAllCall &&
		    owner_.SoundPathOf(c, channels_[c].GetPortMap()) == path)
			return true;
	return false;
}

bool MultiChannelPageOutput::AllCallKeeps(unsigned path) const
{
	if (!holds_[path].everyOutput)
		return AllCallOn(path);
	for (unsigned k = 0; k < SoundPathCount(); ++k)
		if (AllCallOn(k))
			return true;
	return false;
}

bool MultiChannelPageOutput::ReturnHold(unsigned path, Sayings& said)
{
	if (path >= kMaxPaths || !holds_[path].Waits() || !call_.Free() || AllCallKeeps(path))
		return false;
	if (!holds_[path].Return())
		return false;
	HoldPages(path, said);
	Want(path, {nullptr, CODEC_NONE, false, 0, true});
	return true;
}

void MultiChannelPageOutput::HeldBack(unsigned path)
{
	// What had the path lets it go first; logs its own failure.
	const bool opened = SyncPath(path) == SM_SUCCESS;
	owner_.HeldPathBack(path, opened);
}

// --- pages --------------------------------------------------------------------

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
		Connect(stream);
		return 0;
	}
	// Nearly every packet is of a page already connected: nothing to do.
	if (!channels_.IsConnected(port->name()))
		Connect(stream);
	return 0;
}

void MultiChannelPageOutput::Connect(MediaStream* stream)
{
	if (owner_.PagesSuspended())
		return;
	KorvaneStreamInfo info;
	MediaPort* port = PageStreamPort(stream, policy_.sender, info);
	if (!port)
		return;
	PageIn in{port, info.priority, {}, {}, CODEC_G722, nullptr, nowNs()};
	const char* distribution = nullptr;
	in.wanted = channelpages::PagePorts(stream, info, &distribution);
	in.allowed = PortsIn(in.wanted);
	muted_.RemoveMuted(in.allowed);
	in.allowed = owner_.PortsPagesMayUse(std::move(in.allowed));
	const s_multicast_channel_cfg* row = channelpages::RowOf(in.priority);
	in.codec = channelpages::CodecOf(row);
	in.codecText = in.codec == CODEC_OPUS ? policy_.opusText
					      : in.codec == CODEC_G711 ? policy_.g711Text : policy_.g722Text;
	const int volume = row ? row->volume : 0;

	PagePlan plan = DecidePage(in);
	if (distribution && plan.channel != 0)
		logMc(distribution);
	sayAll(plan.said);
	if (plan.displaced)
		if (AmplifierCalls* calls = calls_.load())
			calls->Displaced(*plan.displaced);
	if (plan.paused != 0)
		DisableMulticastPriority(plan.paused);
	if (!plan.recorded)
		return;

	// A call's device on the page's own device closes before the page's
	// sound port opens there: its close on the run loop would come after.
	if (plan.sound && plan.overCall)
		if (AmplifierCalls* calls = calls_.load())
			if (const PortController* sound = SoundPath(plan.path))
				calls->CloseDeviceBeforePage(*plan.overCall, sound->GetPlaybackDevice());
	// Each logs its own failure.
	for (unsigned path : plan.sync)
		(void)SyncPath(path);
	if (plan.sound && plan.anew) {
		// Its stream ran on while it had no sound: it comes back live.
		if (plan.dropBuffered)
			stream->reset();
		if (SyncPath(plan.path) != SM_SUCCESS) {
			UndoPage(plan);
			return;
		}
		for (unsigned p : plan.outputs)
			owner_.PauseMaskingForPage(p);
	} else if (plan.sound) {
		// The page comes back to its ports on the sound port it kept; logs
		// its own failure.
		(void)SyncPath(plan.path, true);
	}
	if (plan.sound && plan.anew && policy_.playDeviceText) {
		logMc(policy_.playDeviceText + std::to_string(plan.path));
		if (policy_.playPriorityText)
			logMc(policy_.playPriorityText + std::to_string(plan.priority));
		if (policy_.playChannelText)
			logMc(policy_.playChannelText + std::to_string(plan.channel));
	}
	for (const auto& [p, priority] : plan.shownPorts)
		logMc("  Port " + std::to_string(p) + "  Priority: " + std::to_string(priority) +
		      "  Channel: " + std::to_string(plan.channel));
	channelpages::StartChannelPageTimer(plan.channel, policy_.sender);
	Start start = plan.start;
	start.volume = volume;
	PostPortWrites(start);
	if (owner_.PausesLessUrgentPages())
		DisableLowerPriorityMulticasts(plan.priority + 1);
	if (policy_.showChannelStreams)
		channelpages::ShowChannelStreams(policy_.channels);
}

MultiChannelPageOutput::PagePlan MultiChannelPageOutput::DecidePage(const PageIn& in)
{
	PagePlan plan;
	plan.priority = in.priority;
	std::lock_guard<std::mutex> lock(mutex_);
	if (call_.HoldsOff(in.priority, owner_.PausesLessUrgentPages() ? kCall : 0))
		return plan;
	// The unit's use of every output holds every page off but an emergency
	// all-call; they connect again when it gives the path back.
	if (in.priority != kAllCall)
		for (const UnitHold& hold : holds_)
			if (hold.everyOutput && hold.Wanted())
				return plan;
	plan.channel = WhichChannel(in, plan.said);
	if (plan.channel == 0)
		return plan;
	if (in.priority == kAllCall) {
		sayMc(plan.said, "Emergency All-Call");
		// In this same step: a call taken before it is hung up; one that
		// comes after finds the all-call's ports and is refused busy.
		plan.displaced = call_.Displace();
	}
	const std::optional<PagePortTakeover> takeover = PortTakeover(in.wanted, in.priority, false, plan.said);
	if (takeover) {
		plan.channel = takeover->channel;
		plan.paused = takeover->paused;
	}
	const std::vector<unsigned> ports = owner_.PlayablePorts(in.allowed, in.priority, plan.channel, plan.said);
	if (ports.empty())
		return plan;
	plan.outputs = owner_.OutputsOf(ports);
	sayMc(plan.said, in.codecText);
	plan.path = WhichPath(plan.channel, plan.outputs);
	if (plan.path == kNoSoundPath)
		return plan;
	const Entry entry = Rank(plan, takeover.has_value());
	if (entry == Entry::Refused)
		return plan;
	std::vector<unsigned> taken;
	if (entry == Entry::Anew) {
		plan.anew = true;
		plan.dropBuffered = soundless_[plan.channel - 1] && PlaysPage(plan.channel) &&
				    channels_[plan.channel].GetStreamPortName() == in.port->name();
		LeavePreviousPath(plan);
		plan.sound = TakePath(in, plan);
		if (plan.sound)
			taken = PortsTaken(plan, takeover.has_value());
	} else {
		sayMc(plan.said,
		      "  Reprocessed stream - router reconnect with priority " + std::to_string(in.priority + 1));
		plan.sound = true;
		taken = PortsTaken(plan, false);
	}
	RecordPage(in, plan, taken);
	PlanStart(in, ports, taken, entry == Entry::Rerouted, plan);
	return plan;
}

unsigned MultiChannelPageOutput::WhichChannel(const PageIn& in, Sayings& said) const
{
	unsigned channel = channels_.ChannelOf(in.priority);
	if (channel == 0) {
		channel = FreeChannel(in.priority);
		if (channel == 0)
			sayMc(said, policy_.noFreeChannelText);
	}
	if (!channels_.valid(channel))
		return 0;
	// A more urgent page plays there.
	if (channels_[channel].GetChannelProcessed() && channels_.Priority(channel) < in.priority)
		return 0;
	// The channel's sound port failed a moment ago.
	const int64_t failedNs = soundPortFailedNs_[channel - 1];
	if (failedNs != 0 && in.nowNs - failedNs < kSoundPortRetryNs)
		return 0;
	return channel;
}

unsigned MultiChannelPageOutput::WhichPath(unsigned channel, const std::vector<unsigned>& outputs) const
{
	const unsigned path = owner_.SoundPathOf(channel, outputs);
	return path != kNoSoundPath && SoundPath(path) ? path : kNoSoundPath;
}

MultiChannelPageOutput::Entry MultiChannelPageOutput::Rank(const PagePlan& plan, bool takenOver) const
{
	const unsigned channel = plan.channel;
	const unsigned priority = plan.priority;
	// The channel may have changed to the one that is taken over.
	const unsigned held = channels_.Priority(channel);
	const bool processed = channels_[channel].GetChannelProcessed();
	// A page recorded without sound gets it at its next connect, once its
	// ports are back.
	const bool anew = priority < held || takenOver || channels_.SoundLost(channel) ||
			  ((policy_.connectAnewWhenPortsReturn || soundless_[channel - 1]) && !processed);
	const bool rerouted = !anew && priority == held && !processed;
	if (!anew && !rerouted)
		return Entry::Refused;
	// A call that holds the channel keeps it from a less urgent page.
	if (!channels_.PageMayRecord(channel, priority))
		return Entry::Refused;
	if (rerouted)
		return Entry::Rerouted;
	if (policy_.refuseBusySinglePort && plan.outputs.size() == 1 && !takenOver &&
	    PortPriority(plan.outputs[0]) <= priority)
		return Entry::Refused;
	if (!owner_.TakesPagesOf(priority))
		return Entry::Refused;
	return Entry::Anew;
}

void MultiChannelPageOutput::LeavePreviousPath(PagePlan& plan)
{
	const unsigned channel = plan.channel;
	if (!PlaysPage(channel) || soundless_[channel - 1])
		return;
	const unsigned before = owner_.SoundPathOf(channel, channels_[channel].GetPortMap());
	if (before != plan.path && before != kNoSoundPath)
		LeavePath(before, channel, channels_.Priority(channel), plan.said, plan.sync);
}

bool MultiChannelPageOutput::TakePath(const PageIn& in, PagePlan& plan)
{
	const unsigned channel = plan.channel;
	const unsigned path = plan.path;
	// The unit holds the path: only an emergency all-call takes it back,
	// and the unit waits for its end.
	if (holds_[path].Holds()) {
		if (in.priority != kAllCall)
			return false;
		sayMc(plan.said, " Emergency All-Call takes sound path " + std::to_string(path) + " back");
		holds_[path].Wait();
	}
	// A hold of every output is taken back from whichever path the
	// all-call plays on; its device closes.
	if (in.priority == kAllCall)
		for (unsigned k = 0; k < SoundPathCount(); ++k)
			if (k != path && holds_[k].everyOutput && holds_[k].Holds()) {
				sayMc(plan.said, " Emergency All-Call takes sound path " + std::to_string(k) + " back");
				EndHold(k, plan.sync);
				holds_[k].Wait();
			}
	std::vector<unsigned> cleared;
	if (!owner_.ClearSoundPath(path, in.priority, cleared))
		return false;
	for (unsigned k : cleared)
		ClearPath(k, plan.sync);
	// A page of another channel on the same path loses it.
	for (unsigned d = 1; d <= channels_.count(); ++d)
		if (d != channel && PlaysPage(d) && !soundless_[d - 1] &&
		    owner_.SoundPathOf(d, channels_[d].GetPortMap()) == path)
			channels_.LoseSound(d);
	plan.turn = Want(path, {in.port, in.codec, owner_.RoutesPageAudio(), channel});
	// A path that is no port's own carries the priority of its page.
	if (path >= policy_.outputs)
		SetPriority(*paths_[path], in.priority, plan.said);
	return true;
}

std::vector<unsigned> MultiChannelPageOutput::PortsTaken(const PagePlan& plan, bool takenOver) const
{
	std::vector<unsigned> taken;
	for (unsigned p : plan.outputs) {
		const unsigned playing = PortPriority(p);
		// A new page takes the ports it ranks with; one routed again only
		// those that have gone less urgent.
		if (plan.anew ? takenOver || plan.priority <= playing : plan.priority < playing)
			taken.push_back(p);
	}
	return taken;
}

void MultiChannelPageOutput::RecordPage(const PageIn& in, PagePlan& plan, const std::vector<unsigned>& taken)
{
	const unsigned channel = plan.channel;
	for (unsigned p : taken)
		SetPortPriority(p, in.priority, plan.said);
	channels_.Record(channel, in.priority, in.port->name(), plan.outputs, owner_.OutputsOf(in.wanted));
	soundless_[channel - 1] = !plan.sound;
	plan.recorded = true;
	if (!call_.Free() && (call_.call.channel == channel || has(taken, call_.call.output)))
		plan.overCall = call_.call;
}

void MultiChannelPageOutput::PlanStart(const PageIn& in, const std::vector<unsigned>& ports,
				       const std::vector<unsigned>& taken, bool rerouted, PagePlan& plan)
{
	if (plan.anew && policy_.showPagePorts)
		for (unsigned p : ports)
			plan.shownPorts.emplace_back(p, PortPriority(p));
	plan.start.channel = plan.channel;
	plan.start.priority = in.priority;
	plan.start.taken = taken;
	plan.start.rerouted = rerouted;
	plan.start.fadeMs = in.codec == CODEC_OPUS ? kOpusFadeMs : rerouted ? policy_.reroutedFadeMs : policy_.pageFadeMs;
	// A port a call or a more urgent page holds is not reported as paging;
	// it is when it joins.
	plan.start.reported = HeldPorts(ports, in.priority);
}

void MultiChannelPageOutput::UndoPage(const PagePlan& plan)
{
	Sayings said;
	std::vector<unsigned> sync;
	std::vector<unsigned> freed;
	{
		std::lock_guard<std::mutex> lock(mutex_);
		// A later decision that changed the path has dealt with this page.
		if (!turns_[plan.path].Stands(plan.turn))
			return;
		soundPortFailedNs_[plan.channel - 1] = nowNs();
		const std::vector<unsigned> map = channels_[plan.channel].GetPortMap();
		freed = LeaveAll(plan.channel, plan.priority, map, {}, said, sync);
		channels_.Close(plan.channel);
		ReprocessWanting(plan.channel, freed);
	}
	sayAll(said);
	// Each logs its own failure.
	for (unsigned path : sync)
		(void)SyncPath(path);
}

void MultiChannelPageOutput::PostPortWrites(const Start& start)
{
	owner_.PostPageWork([this, start] {
		// A port that another page or a call has taken since is theirs.
		const auto still = [&](unsigned p) {
			return PortPriority(p) == start.priority && channels_.Priority(start.channel) == start.priority;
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
		if (!start.reported.empty())
			sr_report(start.reported, SR_EVENT_PAGE, SR_STATE_IN_PROGRESS);
	});
}

int MultiChannelPageOutput::Finished(unsigned channel)
{
	if (!channels_.valid(channel))
		return 0;
	Sayings said;
	std::vector<unsigned> sync;
	std::vector<unsigned> freed;
	std::vector<unsigned> map;
	unsigned p;
	std::vector<unsigned> returned;
	{
		std::lock_guard<std::mutex> lock(mutex_);
		p = channels_.Priority(channel);
		if (isCall(p) || (p == LOWEST_PRIORITY && !policy_.endIdleChannel))
			return 0;
		std::string line = policy_.finishedText + std::to_string(channel);
		if (policy_.lastPriorityText)
			line += policy_.lastPriorityText + std::to_string(p);
		sayMc(said, std::move(line));
		map = channels_[channel].GetPortMap();
		const std::vector<unsigned> mine = PortsIn(map);
		const size_t freeing = static_cast<size_t>(
			std::count_if(mine.begin(), mine.end(), [&](unsigned port) { return PortPriority(port) == p; }));
		if (policy_.allPortsEndText && freeing == policy_.outputs)
			sayMc(said, policy_.allPortsEndText);
		else if (policy_.onePortEndText && freeing == 1 && mine.size() == 1)
			sayMc(said, policy_.onePortEndText + std::to_string(mine[0]));
		if (policy_.soundPathEndText) {
			const unsigned path = owner_.SoundPathOf(channel, map);
			sayMc(said, policy_.soundPathEndText + std::to_string(path == kNoSoundPath ? kNoPathShown : path));
		}
		freed = LeaveAll(channel, p, map, {}, said, sync);
		channels_.Close(channel);
		// An emergency all-call that had the unit's path (or, for a hold
		// of every output, any path) gives it back.
		for (unsigned path = 0; path < SoundPathCount(); ++path)
			if (ReturnHold(path, said))
				returned.push_back(path);
		sayMc(said, policy_.priorityResetText + std::to_string(LOWEST_PRIORITY));
		if (policy_.closeChannelText) {
			const char* text = policy_.closeChannelText;
			said.push_back([text, channel] { kLog.printf("%s%u\n", text, channel); });
		}
		ReprocessWanting(channel, freed);
	}
	sayAll(said);
	// Each logs its own failure.
	for (unsigned path : sync)
		if (!has(returned, path))
			(void)SyncPath(path);
	for (unsigned path : returned)
		HeldBack(path);
	for (unsigned port : freed)
		owner_.PortLeft(channel, port);
	sr_report(map, SR_EVENT_PAGE, SR_STATE_TERMINATED);
	Resume(p);
	if (audioDisabled_)
		DisableAudio();
	return 0;
}

// --- calls --------------------------------------------------------------------

CallTake MultiChannelPageOutput::TakeForCall(AmplifierCall& call)
{
	CallTake take;
	Sayings said;
	std::vector<unsigned> sync;
	std::vector<unsigned> freed;
	{
		std::lock_guard<std::mutex> lock(mutex_);
		unsigned channel = FreeChannel(kCall);
		// Nothing is paused or cut until the call is taken.
		call.paused = 0;
		if (const std::optional<PagePortTakeover> t = PortTakeover({call.port}, kCall, true, said);
		    t && channels_.valid(t->channel)) {
			channel = t->channel;
			call.paused = t->paused;
		}
		call.channel = channels_.valid(channel) ? channel : 0;
		const std::vector<unsigned> outputs = owner_.OutputsOf({call.port});
		call.output = outputs.empty() ? call.port : outputs.front();
		take.playing = PortPriority(call.output);
		if (take.playing <= kAllCall) {
			take.verdict = CallTake::Verdict::Busy;
		} else if (call.channel == 0 || channels_.Priority(call.channel) < kCall || !SoundPath(call.output - 1)) {
			take.verdict = CallTake::Verdict::NoChannel;
		} else if (!call_.Free()) {
			take.verdict = CallTake::Verdict::CallUp;
			take.upChannel = call_.call.channel;
		} else {
			// The call's priority, channel and output in one step: no page
			// takes them back, whatever is left or cleared below.
			SetPortPriority(call.output, kCall, said);
			const std::optional<ChannelRecords::Held> held = channels_.HandToCall(call.channel, call.id, kCall);
			if (held && held->priority != LOWEST_PRIORITY && !isCall(held->priority) && held->name != "NONE") {
				std::string line = "Multicast stream priority " + std::to_string(held->priority) +
						   " is shutting down for this intercom call";
				if (policy_.callTakesChannelInIntercomLog)
					said.push_back([line] {
						LoggerManager::getInstance()->log(KorvaneLogCategory::INTERCOM, line);
					});
				else
					said.push_back([line] { kLog.info(line); });
				freed = LeaveAll(call.channel, held->priority, held->ports, {call.output}, said, sync);
			}
			for (unsigned path : owner_.PathsOfCall(call.output))
				ClearPath(path, sync);
			// The call's device takes the place of the unit's own, which
			// waits for the call's give-back.
			for (unsigned path = 0; path < SoundPathCount(); ++path)
				if (holds_[path].Holds()) {
					EndHold(path, sync);
					holds_[path].Wait();
				}
			call_.Take(call);
			take.verdict = CallTake::Verdict::Taken;
		}
	}
	sayAll(said);
	if (take.verdict != CallTake::Verdict::Taken)
		return take;
	if (call.paused != 0)
		DisableMulticastPriority(call.paused);
	if (owner_.PausesLessUrgentPages())
		DisableLowerPriorityMulticasts(kCall);
	// The paths are cleared before the call's device opens: that is posted
	// after this.
	const unsigned channel = call.channel;
	owner_.PostPageWork([this, channel, freed, sync] {
		// Each logs its own failure.
		for (unsigned path : sync)
			(void)SyncPath(path);
		// A port that a page has taken since is the page's.
		for (unsigned port : freed)
			if (PortPriority(port) == LOWEST_PRIORITY)
				owner_.PortLeft(channel, port);
	});
	return take;
}

std::optional<AmplifierCall> MultiChannelPageOutput::CallOf(int callId) const
{
	std::lock_guard<std::mutex> lock(mutex_);
	return call_.Of(callId);
}

bool MultiChannelPageOutput::CallSetsUp(int callId) const
{
	std::lock_guard<std::mutex> lock(mutex_);
	return call_.SetsUp(callId);
}

bool MultiChannelPageOutput::CallUp() const
{
	std::lock_guard<std::mutex> lock(mutex_);
	return !call_.Free();
}

std::optional<AmplifierCall> MultiChannelPageOutput::EndCall(int callId)
{
	std::lock_guard<std::mutex> lock(mutex_);
	return call_.End(callId);
}

CallReturn MultiChannelPageOutput::GiveBackFromCall(const AmplifierCall& call)
{
	CallReturn back;
	Sayings said;
	std::vector<unsigned> returned;
	{
		std::lock_guard<std::mutex> lock(mutex_);
		back.output = LeavePort(call.output, kCall, said);
		back.channel = channels_.EndCall(call.channel, call.id);
		if (back.channel)
			ReprocessWanting(call.channel, back.output ? PortsIn({call.output}) : std::vector<unsigned>{});
		if (call_.call.id == call.id) {
			call_.Clear();
			for (unsigned path = 0; path < SoundPathCount(); ++path)
				if (ReturnHold(path, said))
					returned.push_back(path);
		}
	}
	sayAll(said);
	if (back.channel)
		Resume(kCall);
	// The call's device closed before its give-back.
	for (unsigned path : returned)
		HeldBack(path);
	return back;
}

// --- rules and commands -------------------------------------------------------

unsigned MultiChannelPageOutput::FreeChannel(unsigned priority) const
{
	// The four-channel rules see all four channels, whatever the mode runs.
	const std::vector<unsigned> seen =
		policy_.channelRules == ChannelRules::FourChannel ? allChannels(channels_.count()) : running_;
	std::vector<unsigned> held;
	for (unsigned k : seen)
		held.push_back(channels_.Priority(k));
	return policy_.channelRules == ChannelRules::FourChannel ? channelchoice::FourChannelFree(held, priority)
								 : channelchoice::TwoChannelFree(held, priority);
}

std::optional<PagePortTakeover> MultiChannelPageOutput::PortTakeover(const std::vector<unsigned>& ports,
								     unsigned priority, bool forCall, Sayings& said) const
{
	const bool four = policy_.channelRules == ChannelRules::FourChannel;
	if (four ? !forCall || running_.size() < 2 : running_.size() != 2)
		return std::nullopt;
	const unsigned seen = four ? channels_.count() : 2;
	if (channels_.count() < seen || policy_.outputs < seen)
		return std::nullopt;
	std::vector<unsigned> held;
	std::vector<unsigned> playing;
	std::vector<std::vector<unsigned>> maps;
	for (unsigned k = 1; k <= seen; ++k) {
		held.push_back(channels_.Priority(k));
		playing.push_back(PortPriority(k));
		maps.push_back(channels_[k].GetPortMap());
	}
	std::vector<std::string> lines;
	std::optional<channelchoice::Takeover> t;
	if (!four)
		t = channelchoice::TwoChannelTakeover(playing, maps, ports, priority,
						      {policy_.takeoverNamesOtherPort, policy_.useChannelText}, &lines);
	else if (channelchoice::AllBusy(held, running_))
		t = channelchoice::FourChannelTakeover(playing, maps, ports, priority, &lines);
	for (std::string& line : lines)
		said.push_back([line = std::move(line)] { kLog.info(line); });
	if (!t || !channels_.valid(t->channel))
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
