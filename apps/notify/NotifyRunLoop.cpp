#include "NotifyRunLoop.h"

#include <memory>
#include <mutex>
#include <vector>

#include "KorvaneLogger.h"
#include "RefusalBursts.h"
#include "platform/Clock.h"

namespace {

// Held while a command is posted or admitted, so a receiver that detaches
// is never posted to or asked afterwards.
std::mutex g_mutex;
NotifyRunLoop::Receiver* g_receiver = nullptr;

// The intake's counts, under their own lock: a command's work may end
// (and count itself out) while g_mutex is held by its post.
struct Intake {
	std::mutex mutex;
	unsigned inHand = 0;
	std::size_t waiting = 0;
	RefusalBursts refusals;
};
Intake& intake()
{
	static Intake i;
	return i;
}

const std::string& fullReason()
{
	static const std::string reason = std::to_string(NotifyRunLoop::kMaxWaiting) + " commands wait for the run loop";
	return reason;
}

// The receiver's refusal; g_mutex held.
const char* refusalNow()
{
	return g_receiver ? g_receiver->Refusal() : nullptr;
}

// Written after the locks are let go.
void say(const std::vector<RefusalBursts::Said>& lines)
{
	for (const RefusalBursts::Said& s : lines)
		LoggerManager::getInstance()->log(
			KorvaneLogLevel::WARNING,
			s.begins ? "Refusing NOTIFY commands (503): " + s.reason
				 : std::to_string(s.count) + " NOTIFY commands refused (503): " + s.reason);
}

// Counts a command's posted work from its post to its end, whether it
// ran or was dropped.
struct WaitingWork {
	~WaitingWork()
	{
		std::lock_guard lock(intake().mutex);
		--intake().waiting;
	}
};

}  // namespace

void NotifyRunLoop::Attach(Receiver* receiver)
{
	std::lock_guard lock(g_mutex);
	g_receiver = receiver;
}

void NotifyRunLoop::Detach(Receiver* receiver)
{
	std::lock_guard lock(g_mutex);
	if (g_receiver == receiver)
		g_receiver = nullptr;
}

bool NotifyRunLoop::post(const std::function<void(Receiver&)>& command)
{
	std::lock_guard lock(g_mutex);
	Receiver* r = g_receiver;
	if (!r)
		return false;
	{
		std::lock_guard counts(intake().mutex);
		// A command taken at the gate always finds room: the gate keeps
		// one free for each command in hand.
		if (intake().waiting >= kMaxWaiting)
			return false;
		++intake().waiting;
	}
	auto waiting = std::make_shared<WaitingWork>();
	// The work runs on the receiver's own run loop, which ends before it goes.
	r->PostNotifyWork([r, command, waiting] { command(*r); });
	return true;
}

bool NotifyRunLoop::RequestIntercomCall(IntercomCall call)
{
	return post([call = std::move(call)](Receiver& r) { r.PlaceRequestedCall(call); });
}

bool NotifyRunLoop::RequestPageMute(unsigned extension, bool mute)
{
	return post([extension, mute](Receiver& r) { r.MuteRequestedPages(extension, mute); });
}

NotifyRunLoop::Admission::Admission(Admission&& other) noexcept
	: taken_(other.taken_), refusal_(std::move(other.refusal_))
{
	other.taken_ = false;
}

NotifyRunLoop::Admission::~Admission()
{
	if (!taken_)
		return;
	std::lock_guard lock(intake().mutex);
	--intake().inHand;
}

NotifyRunLoop::Admission NotifyRunLoop::Admit()
{
	Admission a;
	std::vector<RefusalBursts::Said> lines;
	{
		std::lock_guard receiver(g_mutex);
		Intake& in = intake();
		std::lock_guard lock(in.mutex);
		// Read under the intake's lock: once the run loop has seen a stop
		// and then counts the commands in hand, every later admission
		// sees the stop too.
		const char* refusal = refusalNow();
		const auto now = platform::clock().now();
		if (refusal) {
			a.refusal_ = refusal;
			in.refusals.Refused(a.refusal_, RefusalBursts::Kind::Wait, now, lines);
		} else if (in.waiting + in.inHand >= kMaxWaiting) {
			a.refusal_ = fullReason();
			in.refusals.Refused(a.refusal_, RefusalBursts::Kind::FullQueue, now, lines);
		} else {
			++in.inHand;
			a.taken_ = true;
			in.refusals.Look("", now, lines);
		}
	}
	say(lines);
	return a;
}

void NotifyRunLoop::SayRefusals()
{
	std::vector<RefusalBursts::Said> lines;
	{
		std::lock_guard receiver(g_mutex);
		const char* refusal = refusalNow();
		std::lock_guard lock(intake().mutex);
		intake().refusals.Look(refusal ? refusal : "", platform::clock().now(), lines);
	}
	say(lines);
}

void NotifyRunLoop::EndRefusals()
{
	std::vector<RefusalBursts::Said> lines;
	{
		std::lock_guard lock(intake().mutex);
		intake().refusals.End(lines);
	}
	say(lines);
}

void NotifyRunLoop::ForgetRefusals()
{
	std::lock_guard lock(intake().mutex);
	intake().refusals.Forget();
}

bool NotifyRunLoop::CommandsInHand()
{
	std::lock_guard lock(intake().mutex);
	return intake().inHand > 0;
}

std::size_t NotifyRunLoop::Waiting()
{
	std::lock_guard lock(intake().mutex);
	return intake().waiting;
}
