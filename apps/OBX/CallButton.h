#pragma once
// The call box's one push button: a GPIO value file whose changes arrive as
// edges. A reading of "1" is a press.
#include <memory>
#include <string>

namespace platform {
class EdgeWatcher;
}

class CallButton {
public:
	explicit CallButton(std::string valueFile);
	~CallButton();

	// False leaves the button inactive.
	bool Open();
	void Close();
	bool IsOpen() const { return fd_ >= 0; }

	// Waits up to timeoutMs for a change and reads the line. True only for
	// a press taken while armed. Every pass arms, so only a change that
	// arrives in the first pass after Open or Disarm is ignored; the stale
	// start-up state of the line is the edge watcher's to drop.
	bool Step(int timeoutMs);
	void Disarm() { ready_ = false; }
	bool Armed() const { return ready_; }

private:
	bool ReadPressed();

	std::string valueFile_;
	std::unique_ptr<platform::EdgeWatcher> watcher_;
	int fd_ = -1;
	bool ready_ = false;
};
