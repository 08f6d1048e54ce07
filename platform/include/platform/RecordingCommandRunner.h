#pragma once
// Unit-test double: records every command and answers from a script.
#include "platform/Command.h"

#include <deque>
#include <functional>
#include <mutex>

namespace platform {

class RecordingCommandRunner : public CommandRunner {
public:
	struct Call {
		enum Kind { Run, Shell, Detached } kind;
		std::vector<std::string> argv;  // for Shell: one element, the line
	};

	// Answer for the next commands, in order; when none is queued the
	// default answer (started, status 0, no output) is given.
	void queue(CommandResult r);
	// Answer chosen per call; takes precedence over the queue.
	void answerWith(std::function<CommandResult(const Call&)> f);

	std::vector<Call> calls() const;
	void clear();

	CommandResult run(const std::vector<std::string>& argv, bool captureOutput = false) override;
	CommandResult shell(const std::string& line, bool captureOutput = false) override;
	bool startDetached(const std::vector<std::string>& argv) override;

private:
	CommandResult answer(const Call& c);
	mutable std::mutex mutex_;
	std::vector<Call> calls_;
	std::deque<CommandResult> queue_;
	std::function<CommandResult(const Call&)> fn_;
};

// Installs a runner for the lifetime of the guard.
class ScopedCommandRunner {
public:
	explicit ScopedCommandRunner(CommandRunner& r) { setCommands(&r); }
	~ScopedCommandRunner() { setCommands(nullptr); }
	ScopedCommandRunner(const ScopedCommandRunner&) = delete;
	ScopedCommandRunner& operator=(const ScopedCommandRunner&) = delete;
};

}  // namespace platform
