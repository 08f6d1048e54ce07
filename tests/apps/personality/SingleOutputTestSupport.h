#pragma once
// What the one-output personalities' unit tests share: a probe of the page
// output, and the fakes such a test runs on (a temporary root with the
// sound device and the MAC address, recorded tools, a fake clock, an exit
// that fails the test).
#include <algorithm>
#include <chrono>
#include <functional>
#include <gtest/gtest.h>
#include <string>
#include <vector>

#include "../lib/CAN/ports/CapturingLogger.h"
#include "KorvaneExit.h"
#include "PageMuteList.h"
#include "ToolWorker.h"
#include "platform/Clock.h"
#include "platform/RecordingCommandRunner.h"
#include "support/TempRoot.h"

template <class T>
class PageOutputProbe : public T {
public:
	bool AudioDisabled() const { return this->pages_->AudioDisabled(); }
	PageOutput& Pages() { return *this->pages_; }
	// The notify timeout's passes: how many of the next `passes` end in
	// the lapse of the pages' mutes (its log line), which ends them.
	unsigned MuteLapses(unsigned passes)
	{
		ScopedLogCapture logs;
		for (unsigned i = 0; i < passes; ++i)
			this->CheckForSIPNotifyTimeout();
		return static_cast<unsigned>(std::count(logs.lines().begin(), logs.lines().end(),
							" SIP Notify Timeout....clearing muted stations"));
	}
	// Whether pages are muted: their mutes lapse at the end of a whole
	// timeout (and not before), which ends them.
	bool PagesMuted()
	{
		const unsigned early = MuteLapses(PageMuteList::kLapsePasses - 1);
		EXPECT_EQ(early, 0u) << "a mute lapsed before the timeout";
		return MuteLapses(1) == 1;
	}
};

class PersonalityFakes {
public:
	using Call = platform::RecordingCommandRunner::Call;

	PersonalityFakes()
	{
		root_.write("/dev/dsp", "");
		root_.write("/sys/class/net/eth0/address", "02:00:5e:10:20:30\n");
	}

	// The argument vectors of the recorded tools that `keep` takes, once
	// the tool workers have nothing left to start.
	std::vector<std::vector<std::string>> recorded(const std::function<bool(const Call&)>& keep) const
	{
		EXPECT_TRUE(ToolWorker::Tools().WaitIdle(std::chrono::seconds(20)));
		EXPECT_TRUE(DisplayUpdateTool().WaitIdle(std::chrono::seconds(20)));
		std::vector<std::vector<std::string>> out;
		for (const auto& c : runner_.calls())
			if (keep(c))
				out.push_back(c.argv);
		return out;
	}

	testsupport::TempRoot root_;
	platform::RecordingCommandRunner runner_;
	platform::ScopedCommandRunner scopedRunner_{runner_};
	platform::FakeClock clock_;
	platform::ScopedClock scopedClock_{clock_};
	ScopedExitHook exitHook_{[](int status) { FAIL() << "unexpected exit " << status; }};
};
