/*
 * Stands in for a command runner: it starts nothing, records the request and returns a prepared
 * answer. run(), shell() and startDetached() go through answer(), which prefers the function given
 * to answerWith(), then the queue, and otherwise reports a started command with status 0.
 */
#include "platform/RecordingCommandRunner.h"

namespace platform {

void RecordingCommandRunner::queue(CommandResult r)
{
	std::lock_guard lock(mutex_);
	queue_.push_back(std::move(r));
}

void RecordingCommandRunner::answerWith(std::function<CommandResult(const Call&)> f)
{
	std::lock_guard lock(mutex_);
	fn_ = std::move(f);
}

std::vector<RecordingCommandRunner::Call> RecordingCommandRunner::calls() const
{
	std::lock_guard lock(mutex_);
	return calls_;
}

void RecordingCommandRunner::clear()
{
	std::lock_guard lock(mutex_);
	// The answer function stays in force.
	calls_.clear();
	queue_.clear();
}

CommandResult RecordingCommandRunner::answer(const Call& c)
{
	std::function<CommandResult(const Call&)> fn;
	{
		std::lock_guard lock(mutex_);
		calls_.push_back(c);
		if (!fn_ && !queue_.empty()) {
			CommandResult r = queue_.front();
			queue_.pop_front();
			return r;
		}
		fn = fn_;
	}
	// Called with the lock released, so the function may use calls() or queue() on this same
	// object.
	if (fn)
		return fn(c);
	CommandResult ok;
	ok.started = true;
	ok.status = 0;
	return ok;
}

CommandResult RecordingCommandRunner::run(const std::vector<std::string>& argv, bool)
{
	return answer({Call::Run, argv});
}

CommandResult RecordingCommandRunner::shell(const std::string& line, bool)
{
	return answer({Call::Shell, {line}});
}

bool RecordingCommandRunner::startDetached(const std::vector<std::string>& argv)
{
	return answer({Call::Detached, argv}).started;
}

}  // namespace platform
