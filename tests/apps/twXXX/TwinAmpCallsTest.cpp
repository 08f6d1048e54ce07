// Intercom calls of the two- and four-channel amplifiers from the server
// (sipp) in the private network: the call's channel, output and sound
// device, the refusals, and the pages a call pauses or leaves alone.
#include <cstdlib>
#include <functional>
#include <memory>
#include <thread>

#include "TwinAmpFixture.h"

using namespace twinamptest;

namespace {

constexpr int kCallTone = 700;
constexpr int kPageTone = 1000;
constexpr int kNextPageTone = 800;
const char* const kAllPaging2 = "PORT_TYPE_1 = Paging-Audio Amp\nPORT_TYPE_2 = Paging-Audio Amp\n";

// Where each of the unit's output streams has come to.
struct Mark {
	size_t out = 0, err = 0;
};

class TwinAmpCalls : public TwinAmp {
protected:
	// The address the unit's SIP transport took, and its port.
	std::string sipAddress() const { return sipTransportAddress(out()); }
	int sipPort() const { return std::atoi(sipAddress().substr(sipAddress().find(':') + 1).c_str()); }

	// A call to `ext` that lasts `holdMs` and plays the call tone.
	std::unique_ptr<pagepeers::ServerCall> call(const std::string& ext, int holdMs)
	{
		return std::make_unique<pagepeers::ServerCall>(std::string(AMP_SCENARIOS) + "/amp_call_uac.xml",
							       sipPort(), holdMs, kCallTone,
							       std::vector<std::string>{"-set", "ext", ext});
	}

	// A call to `ext` that must be refused: sipp's exit status.
	int refused(const std::string& scenario, const std::string& ext)
	{
		const std::string log = root_.dir() + "/" + scenario + ext + ".log";
		ChildProcess uac({"/usr/bin/sipp", "-sf", std::string(AMP_SCENARIOS) + "/" + scenario, "-i", "127.0.0.1",
				  "-p", std::to_string(testsupport::freePort(true)), "-m", "1", "-set", "ext", ext,
				  "-timeout", "30s", "-trace_logs", "-log_file", log, "-nostdin", sipAddress()});
		const int status = uac.wait(kBound);
		if (status != 0)
			ADD_FAILURE() << scenario << " to " << ext << ": " << testsupport::readFile(log) << out();
		return status;
	}
	int busy(const std::string& ext) { return refused("amp_busy_uac.xml", ext); }

	// `freq` plays, steadily: a stream that starts or stops leaves gaps in
	// the sink's window that read as a lower tone.
	bool hears(int freq) const
	{
		for (int k = 0; k < 3; ++k) {
			if (k)
				std::this_thread::sleep_for(100ms);
			if (!sink_.playing(freq) && !sink_.playing(freq, 8000))
				return false;
		}
		return true;
	}
	bool outputAt(unsigned output, int where) const
	{
		zeltadsp::SimulatedDspImage chip;
		return position(chip, kG1Switch[output - 1]) == where;
	}
	bool waitFor(const std::function<bool()>& what) { return waitUntil(what, testsupport::eventBound(20s)); }
	Mark mark() const { return {app_.out().size(), app_.err().size()}; }
	bool logged(const std::string& text, Mark from = {}) const
	{
		return app_.out().find(text, from.out) != std::string::npos ||
		       app_.err().find(text, from.err) != std::string::npos;
	}

	// A page of `pageTone` for `ports` plays on the unit of mode switch
	// `gpio45`.
	ChildProcess startWithPage(const char* gpio45, const std::string& ports)
	{
		gpio(45, gpio45);
		pageLists_ = "MULTICAST_LIST_1 = 239.31.1.1:5310[-10]{" + ports + "}\n"
			     "MULTICAST_LIST_2 = 239.31.2.1:5320[-10]{" + ports + "}\n";
		runRegistered("KR-TW100", 2, kAllPaging2);
		ChildProcess page = pagepeers::ffmpegPage("239.31.1.1", 5310, kPageTone, 40.0);
		EXPECT_TRUE(waitFor([&] { return hears(kPageTone); })) << sink_.tone() << out();
		return page;
	}

	// Over the page that plays, a call to port 2 takes the sink.
	std::unique_ptr<pagepeers::ServerCall> callOverPage()
	{
		auto c = call("412", 5000);
		EXPECT_TRUE(c->talk()) << "no RTP from the unit\n" << out();
		EXPECT_TRUE(waitFor([&] { return hears(kCallTone); })) << sink_.tone() << out();
		return c;
	}

	// Every parameter word of the chip.
	static std::vector<uint32_t> chipWords()
	{
		zeltadsp::SimulatedDspImage chip;
		std::vector<uint32_t> words(65536);
		for (size_t a = 0; a < words.size(); ++a)
			words[a] = chip.word(static_cast<uint16_t>(a));
		return words;
	}
	// The addresses whose words differ, leaving out the network matrix (a
	// channel's reset leaves its cross-points silent, unheard while the
	// outputs play their line paths) and the safeload registers (the last
	// write).
	static std::string changed(const std::vector<uint32_t>& a, const std::vector<uint32_t>& b)
	{
		std::string out;
		for (size_t k = 0; k < a.size() && k < b.size(); ++k) {
			const bool matrix = k >= kG1Matrix && k < kG1Matrix + 4 + 16u;
			const bool safeload = k >= 0x6000 && k < 0x6008;
			if (a[k] != b[k] && !matrix && !safeload)
				out += std::to_string(k) + " ";
		}
		return out;
	}

	// `callUpLine`: what the unit logs of the call that is up when it refuses
	// another.
	void callToPortTwo(const std::string& callUpLine);
	void allCallRefusesCall(const std::string& refusal);
};

// A call to port 2's extension plays on the first free channel, routed to
// output 2 only; meanwhile a second call is refused busy and an unknown
// extension not found. Its end hands output 2 back muted and frees the
// channel for the next call.
void TwinAmpCalls::callToPortTwo(const std::string& callUpLine)
{
	const std::vector<uint32_t> idle = chipWords();
	auto first = call("412", 12000);
	ASSERT_TRUE(first->talk()) << "no RTP from the unit\n" << out();
	ASSERT_TRUE(waitFor([&] { return hears(kCallTone); })) << sink_.tone() << out();
	{
		zeltadsp::SimulatedDspImage chip;
		EXPECT_TRUE(routed(chip, 1, 2));
		EXPECT_FALSE(routed(chip, 2, 2));
		EXPECT_EQ(position(chip, kG1Switch[1]), 1);
		EXPECT_EQ(position(chip, kG1Switch[0]), 0);
	}
	EXPECT_TRUE(waitFor([&] { return status_.seen("\"INTERCOM\"", "\"IN_PROGRESS\""); })) << status_.all();
	EXPECT_EQ(busy("412"), 0);
	// Another port, a free channel: still one intercom call at a time.
	EXPECT_EQ(busy("411"), 0);
	EXPECT_TRUE(logged(callUpLine)) << out();
	EXPECT_EQ(refused("amp_unknown_uac.xml", "499"), 0);
	EXPECT_TRUE(logged("No port matches extension 499")) << out();
	// A starved machine leaves gaps in any audio; the call plays on.
	EXPECT_TRUE(waitFor([&] { return hears(kCallTone); })) << "a refused call cut the call in progress";

	const Mark end = mark();
	EXPECT_EQ(first->end(), 0) << first->out();
	ASSERT_TRUE(waitFor([&] { return logged("Resetting channel 1", end); })) << out();
	EXPECT_TRUE(outputAt(2, 0));
	EXPECT_TRUE(logged("Muting output for channel 2", end)) << out();
	// Output 2 muted at its line-input path: the chip is as it was before
	// the call.
	EXPECT_EQ(changed(idle, chipWords()), "");
	EXPECT_TRUE(waitFor([&] { return status_.seen("\"INTERCOM\"", "\"TERMINATED\""); })) << status_.all();

	// The channel is free again: the next call is taken.
	auto next = call("412", 500);
	EXPECT_EQ(next->end(), 0) << next->out() << out();
}

TEST_F(TwinAmpCalls, TwoChannelUnitPlaysACallToPortTwoOnOutputTwoUntilItEnds)
{
	gpio(45, "1");
	runRegistered("KR-TW100", 2, kAllPaging2);
	callToPortTwo("NORMAL Intercom call in progree, channel 1");
}

TEST_F(TwinAmpCalls, FourChannelUnitPlaysACallToPortTwoOnOutputTwoUntilItEnds)
{
	gpio(45, "1");
	gpio(23, "1");
	runRegistered("KR-QD250", 4, "PORT_TYPE_1 = Paging-Audio Amp\nPORT_TYPE_2 = Paging-Audio Amp\n");
	callToPortTwo("NORMAL intercom call in progress, channel 1");
}

// A page for port 2 alone gives way to a call to port 2 on its channel and
// comes back when the call ends; once it has ended, a page of another
// group plays there as well.
TEST_F(TwinAmpCalls, CallPausesThePageOfItsPortThatResumesAfterIt)
{
	if (access("/usr/bin/ffmpeg", X_OK) != 0)
		GTEST_SKIP() << "ffmpeg is not installed";
	ChildProcess page = startWithPage("1", "2");
	auto c = callOverPage();
	ASSERT_FALSE(HasFailure());
	{
		zeltadsp::SimulatedDspImage chip;
		EXPECT_TRUE(routed(chip, 1, 2));
		EXPECT_EQ(position(chip, kG1Switch[1]), 1);
	}
	EXPECT_EQ(c->end(), 0) << c->out();
	EXPECT_TRUE(waitFor([&] { return hears(kPageTone); })) << "the page did not come back: " << sink_.tone()
							       << out();
	// The page's switch moves on the run loop, after its sound port.
	EXPECT_TRUE(waitFor([&] { return outputAt(2, 1); }));

	page.stop(SIGKILL);
	ASSERT_TRUE(waitFor([&] { return status_.seen("\"PAGE\"", "\"TERMINATED\""); })) << status_.all();
	ChildProcess next = pagepeers::ffmpegPage("239.31.2.1", 5320, kNextPageTone, 30.0);
	EXPECT_TRUE(waitFor([&] { return hears(kNextPageTone); }))
		<< "a page of another group is not heard after the call: " << sink_.tone() << out();
	next.stop(SIGKILL);
}

// A refused call cuts nothing: the page of the port it asked for plays on,
// and so does an emergency all-call that refuses it.
TEST_F(TwinAmpCalls, RefusedCallLeavesThePageThatPlays)
{
	if (access("/usr/bin/ffmpeg", X_OK) != 0)
		GTEST_SKIP() << "ffmpeg is not installed";
	ChildProcess page = startWithPage("1", "1");
	ASSERT_FALSE(HasFailure());

	// Port 2 takes the idle channel; port 1's page would have been the
	// takeover of a second call.
	auto c = call("412", 8000);
	ASSERT_TRUE(waitFor([&] { return status_.seen("\"INTERCOM\"", "\"IN_PROGRESS\""); })) << out();
	const Mark before = mark();
	EXPECT_EQ(busy("411"), 0);
	EXPECT_FALSE(logged("Disabling multicasts", before)) << out();
	// Cut, it would not come back while the call lasts.
	EXPECT_TRUE(waitFor([&] { return hears(kPageTone); })) << sink_.tone();
	{
		zeltadsp::SimulatedDspImage chip;
		EXPECT_TRUE(routed(chip, 1, 1));
		EXPECT_EQ(position(chip, kG1Switch[0]), 1);
	}
	EXPECT_EQ(c->end(), 0) << c->out();
}

// During an emergency all-call a call to one of its ports is refused busy,
// with the port's priority in the log, and the all-call plays on.
void TwinAmpCalls::allCallRefusesCall(const std::string& refusal)
{
	ChildProcess allCall = pagepeers::ffmpegPage("239.31.0.1", 5300, 600, 30.0);
	ASSERT_TRUE(waitFor([&] { return hears(600); })) << sink_.tone() << out();
	EXPECT_EQ(busy("412"), 0);
	EXPECT_TRUE(logged(refusal)) << out();
	EXPECT_TRUE(waitFor([&] { return hears(600); })) << sink_.tone();
	EXPECT_TRUE(waitFor([&] { return outputAt(2, 1); }));
	EXPECT_FALSE(status_.seen("\"INTERCOM\"", "\"IN_PROGRESS\"")) << status_.all();
}

TEST_F(TwinAmpCalls, TwoChannelEmergencyAllCallRefusesACallToItsPort)
{
	if (access("/usr/bin/ffmpeg", X_OK) != 0)
		GTEST_SKIP() << "ffmpeg is not installed";
	gpio(45, "1");
	runRegistered("KR-TW100", 2, kAllPaging2);
	allCallRefusesCall(" Current stream priority is 2 - ignoring");
}

TEST_F(TwinAmpCalls, FourChannelEmergencyAllCallRefusesACallToItsPort)
{
	if (access("/usr/bin/ffmpeg", X_OK) != 0)
		GTEST_SKIP() << "ffmpeg is not installed";
	gpio(45, "0");
	gpio(23, "1");
	runRegistered("KR-QD250", 4, kAllPaging2);
	allCallRefusesCall("  current stream priority 2 - ignoring this call");
}

// Bridged, one channel plays on output 1: a call pauses every page and the
// page comes back after it.
TEST_F(TwinAmpCalls, BridgedCallPausesEveryPageUntilItEnds)
{
	if (access("/usr/bin/ffmpeg", X_OK) != 0)
		GTEST_SKIP() << "ffmpeg is not installed";
	ChildProcess page = startWithPage("0", "1");
	const Mark before = mark();
	auto c = callOverPage();
	ASSERT_FALSE(HasFailure());
	// Logged by the run loop, which may come after the audio.
	EXPECT_TRUE(waitFor([&] { return logged("Disabling multicasts with priority 3 and above", before); })) << out();
	EXPECT_TRUE(outputAt(1, 1));
	EXPECT_EQ(c->end(), 0) << c->out();
	EXPECT_TRUE(waitFor([&] { return hears(kPageTone); })) << "the page did not come back: " << sink_.tone()
							       << out();
}

// Bridged, an emergency all-call takes output 1 from a zone page and
// pauses it; the page comes back when the all-call ends.
TEST_F(TwinAmpCalls, BridgedAllCallPausesTheZonePageUntilItEnds)
{
	if (access("/usr/bin/ffmpeg", X_OK) != 0)
		GTEST_SKIP() << "ffmpeg is not installed";
	ChildProcess page = startWithPage("0", "1");
	ASSERT_FALSE(HasFailure());
	const Mark before = mark();
	ChildProcess allCall = pagepeers::ffmpegPage("239.31.0.1", 5300, 600, 3.0);
	ASSERT_TRUE(waitFor([&] { return hears(600); })) << sink_.tone() << out();
	EXPECT_TRUE(waitFor([&] { return logged("Disabling multicasts with priority 3 and above", before); })) << out();
	EXPECT_TRUE(waitFor([&] { return outputAt(1, 1); }));
	EXPECT_EQ(allCall.wait(kBound), 0);
	EXPECT_TRUE(waitFor([&] { return hears(kPageTone); })) << "the page did not come back: " << sink_.tone()
							       << out();
}

}  // namespace
