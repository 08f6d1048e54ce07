#pragma once
// A test root with exported GPIO lines and the fake clock installed.
#include "GPIOline.h"
#include "KorvaneLogger.h"
#include "platform/Clock.h"
#include "support/TempRoot.h"

#include <chrono>
#include <memory>
#include <string>
#include <vector>

namespace gpiotest {

inline std::string valuePath(unsigned id)
{
	return GPIOline::LinePath(id, GPIOline::cstrValuePostfix);
}

inline std::string edgePath(unsigned id)
{
	return GPIOline::LinePath(id, GPIOline::cstrTriggerPostifx);
}

// Keeps the process log's lines for the test to look at.
class RecordingLogger : public IKorvaneLogger {
public:
	explicit RecordingLogger(std::shared_ptr<std::vector<std::string>> lines) : lines_(std::move(lines)) {}
	void log(KorvaneLogLevel, const std::string& m) override { lines_->push_back(m); }
	void log(KorvaneLogCategory, const std::string& m) override { lines_->push_back(m); }
	void setLogLevel(KorvaneLogLevel) override {}
	void setLogCategory(KorvaneLogCategory, bool) override {}

private:
	std::shared_ptr<std::vector<std::string>> lines_;
};

class GpioRoot {
public:
	GpioRoot() { LoggerManager::getInstance()->setLogger(std::make_unique<RecordingLogger>(logLines)); }
	~GpioRoot() { LoggerManager::getInstance()->setLogger(std::make_unique<ConsoleLogger>(KorvaneLogLevel::INFO)); }

	// An exported line reading `value`, its edge file "none".
	void line(unsigned id, const char* value = "1") const
	{
		root.write(valuePath(id), value);
		root.write(edgePath(id), "none");
	}
	void lines(const unsigned* ids, size_t n) const
	{
		for (size_t i = 0; i < n; ++i)
			line(ids[i]);
	}
	// Writing the value file is an edge for a watching input.
	void set(unsigned id, const char* value) const { root.write(valuePath(id), value); }
	void press(unsigned id) const { set(id, "0"); }
	void release(unsigned id) const { set(id, "1"); }
	std::string value(unsigned id) const { return root.read(valuePath(id)); }
	std::string edge(unsigned id) const { return root.read(edgePath(id)); }
	void advance(int ms) { clock.advance(std::chrono::milliseconds(ms)); }

	testsupport::TempRoot root;
	platform::FakeClock clock;
	platform::ScopedClock scoped{clock};
	std::shared_ptr<std::vector<std::string>> logLines = std::make_shared<std::vector<std::string>>();
};

}  // namespace gpiotest
