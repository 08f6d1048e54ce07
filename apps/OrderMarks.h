#pragma once
// The points where the order of two threads' events decides what the unit
// does, named, so that a test can force that order: the hook a test
// installs sees each mark as a thread reaches it, and may hold that thread
// there (bounded) until another reaches its own. Nothing is installed in
// service: a mark is one atomic load.
//
// Threads: each mark runs its hook on the thread that reaches it, named
// below. The hook outlives its installation.
#include <atomic>

enum class OrderMark {
	// An emergency all-call's connect (media thread): it is to take the
	// output and nothing has changed yet; it holds the output and a call
	// it displaced is being hung up or held, its device work still to
	// come; it plays at its level.
	AllCallDeciding,
	AllCallDecided,
	AllCallPlaying,
	// The unit has handled an incoming call (SIP thread, after the
	// personality's OnIncomingCall).
	CallHandled,
	// A call the unit places has taken the output and is still to be
	// dialled (run loop).
	PlacementTaken,
	// The unit has given back a sound path it held for its own use; the
	// device work of that is still to come (run loop).
	HeldPathGivenBack,
	// The run loop has seen a stop asked; its way out is still to begin
	// (run loop).
	StopSeen,
	// The calls an emergency all-call displaced are about to be hung up
	// (SIP loop).
	DisplacedCallsHangUp,
	// The way out begins, before paging closes (run loop).
	ExitBegins,
	// The message module has taken a server command at its gate, still to
	// be carried out; it has answered one (SIP thread).
	CommandTaken,
	NotifyAnswered,
	// The I/O controller finds output commands waiting, still to be
	// applied (run loop).
	OutputCommandsWait,
	// A page packet comes to the page gate; it has left it (media thread).
	PagePacketArrives,
	PagePacketDealtWith,
	// The page sound ports are released on the way out (run loop).
	PagePortsReleased,
};

class OrderHook {
public:
	virtual ~OrderHook() = default;
	virtual void Reached(OrderMark mark) = 0;
};

namespace OrderMarks {

inline std::atomic<OrderHook*> installed{nullptr};

// nullptr: none.
inline void Install(OrderHook* hook)
{
	installed.store(hook);
}

inline void Reached(OrderMark mark)
{
	if (OrderHook* hook = installed.load())
		hook->Reached(mark);
}

}  // namespace OrderMarks
