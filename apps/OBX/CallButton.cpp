#include "CallButton.h"

#include <cerrno>
#include <chrono>
#include <fcntl.h>
#include <unistd.h>

#include "RunLoopWake.h"
#include "platform/EdgeWatcher.h"
#include "platform/Paths.h"

CallButton::CallButton(std::string valueFile) : valueFile_(std::move(valueFile)) {}

CallButton::~CallButton()
{
	Close();
}

bool CallButton::Open()
{
	Close();
	fd_ = ::open(platform::path(valueFile_).c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
	if (fd_ < 0)
		return false;
	watcher_ = std::make_unique<platform::EdgeWatcher>(valueFile_);
	if (!watcher_->ok()) {
		Close();
		return false;
	}
	ready_ = false;
	return true;
}

void CallButton::Close()
{
	watcher_.reset();
	if (fd_ >= 0)
		::close(fd_);
	fd_ = -1;
	ready_ = false;
}

bool CallButton::ReadPressed()
{
	if (::lseek(fd_, 0, SEEK_SET) < 0)
		return false;
	bool pressed = false;
	char c;
	for (;;) {
		ssize_t n = ::read(fd_, &c, 1);
		if (n < 0 && errno == EINTR)
			continue;
		if (n <= 0)
			break;
		if (c == '1')
			pressed = true;
	}
	return pressed;
}

bool CallButton::Step(int timeoutMs)
{
	if (fd_ < 0)
		return false;
	// Every pass arms, with or without a change: a press waits for no
	// earlier edge.
	const bool armed = ready_;
	ready_ = true;
	// The button wait paces the run loop: work posted meanwhile is served
	// at once, and the wait goes on for the rest of its time.
	const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
	int got = 0;
	for (;;) {
		const auto left =
			std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now()).count();
		got = watcher_->wait(left > 0 ? static_cast<int>(left) : 0, RunLoopWake::Fd());
		if (got != 2)
			break;
		RunLoopWake::Serve();
	}
	if (got != 1)
		return false;
	return ReadPressed() && armed;
}
