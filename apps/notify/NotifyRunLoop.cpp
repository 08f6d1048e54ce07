#include "NotifyRunLoop.h"

#include <memory>
#include <mutex>

namespace {

// Held while a command is posted, so a receiver that detaches is never
// posted to afterwards.
std::mutex g_mutex;
NotifyRunLoop::Receiver* g_receiver = nullptr;

// The intake's counts, under their own lock: a command's work may end
// (and count itself out) while g_mutex is held by its post.
struct Intake {
	std::mutex mutex;
	std::string refusing;  // empty: commands are taken
	bool said = false;     // the refusal was logged since the gate changed
	unsigned inHand = 0;
	std::size_t waiting = 0;
};
Intake& intake()
{
	static Intake i;
	return i;
}

// Counts a command's posted work from its post to its end, whether it
// ran or was dropped.
struct WaitingWork {
	~WaitingWork()
	{
		std::lock_guard lock(intake().mutex);
		// The run loop has caught up: a later overflow is said again.
		if (--intake().waiting == 0 && intake().refusing.empty())
			intake().said = false;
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
	: taken_(other.taken_), say_(other.say_), refusal_(std::move(other.refusal_))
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
	Intake& in = intake();
	std::lock_guard lock(in.mutex);
	if (in.refusing.empty() && in.waiting + in.inHand < kMaxWaiting) {
		++in.inHand;
		a.taken_ = true;
		return a;
	}
	a.refusal_ = in.refusing.empty() ? std::to_string(kMaxWaiting) + " commands wait for the run loop" : in.refusing;
	a.say_ = !in.said;
	in.said = true;
	return a;
}

void NotifyRunLoop::StopTaking(std::string reason)
{
	std::lock_guard lock(intake().mutex);
	if (intake().refusing == reason)
		return;
	intake().refusing = std::move(reason);
	intake().said = false;
}

void NotifyRunLoop::TakeAgain()
{
	std::lock_guard lock(intake().mutex);
	intake().refusing.clear();
	intake().said = false;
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
