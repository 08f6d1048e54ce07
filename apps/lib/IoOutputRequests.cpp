#include "IoOutputRequests.h"
#include "LogSink.h"

#include <cstdio>

namespace {
const ModuleLog kLog{"lib"};
}  // namespace

IoOutputRequests& IoOutputRequests::Instance()
{
	static IoOutputRequests instance;
	return instance;
}

bool IoOutputRequests::Post(const IoOutputRequest& request)
{
	std::lock_guard lock(mutex_);
	if (queue_.size() >= kMaxPending) {
		kLog.printf("GPIO: output request for terminal %u dropped, %zu waiting\n", request.terminal,
			    queue_.size());
		return false;
	}
	queue_.push_back(request);
	return true;
}

size_t IoOutputRequests::Drain(IoOutputBank& bank, platform::Clock& clock)
{
	std::deque<IoOutputRequest> todo;
	{
		std::lock_guard lock(mutex_);
		todo.swap(queue_);
	}
	for (const IoOutputRequest& r : todo) {
		if (r.action == 1 && bank.IsOn(r.terminal)) {
			// A peer that waits for a closing edge would miss a second close.
			bank.Set(r.terminal, false);
			kLog.printf("GPIO: Terminal %u already closed mitigating destination detection by wiggling output\n",
				    r.terminal);
			clock.sleepFor(std::chrono::milliseconds(100));
		}
		bank.SetExpiration(r.terminal, r.durationMs);
		bank.Set(r.terminal, r.action != 0);
	}
	return todo.size();
}

size_t IoOutputRequests::Pending() const
{
	std::lock_guard lock(mutex_);
	return queue_.size();
}

void IoOutputRequests::Clear()
{
	std::lock_guard lock(mutex_);
	queue_.clear();
}
