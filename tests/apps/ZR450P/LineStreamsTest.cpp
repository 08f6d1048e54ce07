// The line inputs as network audio: the debounce, and what reaches the
// sending tool (only checked parts, as one argument).
#include <gtest/gtest.h>
#include <string>
#include <vector>

#include "LineStreams.h"
#include "platform/RecordingCommandRunner.h"

namespace {

// Drives LineStreams through a recording command runner, so the tests can compare the exact
// argument lists it would run with the expected ones. The fixture's signal_ array stands in for
// the line inputs: a test sets a sample, asks for the decision, and then starts or stops streaming
// by it. Other tests cover the parsing of destinations and the unicast sender, which reaches the
// same tool.
class LineStreamsTest : public ::testing::Test {
protected:
	std::vector<std::vector<std::string>> ran() const
	{
		std::vector<std::vector<std::string>> out;
		for (const auto& c : runner_.calls())
			out.push_back(c.argv);
		return out;
	}

	platform::RecordingCommandRunner runner_;
	// Declared after runner_, which it refers to, and before streams_; members are destroyed in
	// reverse order, so the runner outlives both.
	platform::ScopedCommandRunner scoped_{runner_};
	bool signal_[2] = {false, false};
	// Inputs count from 1 and the array from 0; input 0 would index outside it.
	LineStreams streams_{[this](unsigned input) { return signal_[input - 1]; }};
};

// Decision of each pass for a sequence of samples of input 1.
std::string decisions(LineStreams& streams, bool* signal, const std::string& samples)
{
	std::string out;
	for (char s : samples) {
		signal[0] = s == '1';
		const bool on = streams.IsLineSignalPresent(1);
		out += on ? '1' : '0';
		// Start or stop is called on every pass, not only when the decision changes, so repeated
		// calls must run no further command.
		if (on)
			streams.StartStreamingFromInput(1);
		else
			streams.StopStreamingFromInput(1);
	}
	return out;
}

TEST_F(LineStreamsTest, StartsOnTheSecondPresentSampleAndStopsOnTheFifthAbsentOne)
{
	const std::string value = "239.1.2.3:5004[OPUS]";
	streams_.Configure(1, true, &value);
	struct Case {
		const char* samples;
		const char* decided;
	};
	// A sample of the other kind restarts the count: in "11000010" the 1 after four absent samples
	// keeps the stream on, while in "110000010" the fifth absent one ends it and the lone 1 after
	// it is not enough to start again.
	for (const Case& c : {Case{"1010101", "0000000"}, Case{"11", "01"}, Case{"110000", "011111"},
			      Case{"1100000", "0111110"}, Case{"11000010", "01111111"}, Case{"110000010", "011111000"}}) {
		// The debounce keeps its counts between calls, so each case needs its own object.
		LineStreams fresh([this](unsigned input) { return signal_[input - 1]; });
		fresh.Configure(1, true, &value);
		EXPECT_EQ(decisions(fresh, signal_, c.samples), c.decided) << c.samples;
		fresh.StopStreamingFromInput(1);
	}
}

TEST_F(LineStreamsTest, AFlickeringInputNeverStartsTheTool)
{
	const std::string value = "239.1.2.3:5004[OPUS]";
	streams_.Configure(1, true, &value);
	decisions(streams_, signal_, "10101010");
	EXPECT_TRUE(ran().empty());
}

TEST_F(LineStreamsTest, APresentInputStartsAndStopsTheToolWithOneArgument)
{
	const std::string value = "239.1.2.3:5004[G722]";
	streams_.Configure(1, true, &value);
	// Passes 2 to 6 decide on and pass 7 off, yet only one start and one stop are expected.
	decisions(streams_, signal_, "1100000");
	const std::vector<std::vector<std::string>> want = {
		{"/usr/local/bin/input_play", "stream-g722;1;239.1.2.3:5004"},
		{"/usr/local/bin/input_play", "stop;1"},
	};
	EXPECT_EQ(ran(), want);
}

// Values the web front end may write: anything but a host, a port and a
// codec of the table runs nothing.
TEST_F(LineStreamsTest, BadLineStreamValuesRunNothing)
{
	for (const char* value : {"239.1.2.3:5004;rm -rf /[OPUS]", "239.1.2.3:5004[OPUS;rm -rf /]",
				  "239.1.2.3 5004[OPUS]", "\"239.1.2.3:5004\"[OPUS]", "$(reboot):5004[OPUS]",
				  "239.1.2.3:5004[G711U]", "239.1.2.3:0[OPUS]", "239.1.2.3:65536[OPUS]",
				  "239.1.2.3:port[OPUS]", "239.1.2.3[OPUS]", "0"}) {
		LineStreams streams([this](unsigned input) { return signal_[input - 1]; });
		const std::string v = value;
		streams.Configure(1, true, &v);
		// Two present samples would start a valid stream, so three leave the value as the only
		// reason for no start.
		decisions(streams, signal_, "111");
		EXPECT_FALSE(streams.Active(1)) << value;
	}
	EXPECT_TRUE(ran().empty());
}

TEST_F(LineStreamsTest, ParseSplitsTheDestinationAndTheCodec)
{
	std::string address, codec;
	LineStreams::Parse("239.1.2.3:5004[G711a]", address, codec);
	EXPECT_EQ(address, "239.1.2.3:5004");
	EXPECT_EQ(codec, "G711a");
	// Reusing the strings shows that the old codec is cleared when the value has no brackets.
	LineStreams::Parse("0", address, codec);
	EXPECT_EQ(address, "0");
	EXPECT_EQ(codec, "");
	EXPECT_TRUE(LineStreams::IsHostPort("speaker-1.local:65535"));
	EXPECT_FALSE(LineStreams::IsHostPort("a:b:1"));
}

TEST_F(LineStreamsTest, UnicastPortsOutsideOneTo65534AreRefused)
{
	for (unsigned port : {0u, 65535u}) {
		LineStreams::Unicast u;
		u.enabled = true;
		u.address = "10.0.0.5";
		u.port = port;
		streams_.ConfigureUnicast(u);
		streams_.UnicastStreamStart();
		EXPECT_FALSE(streams_.UnicastInProgress()) << port;
	}
	// The port keeps its default, which AFailedUnicastStartIsTriedAgain starts with, so the
	// address alone causes the refusal.
	LineStreams::Unicast bad;
	bad.address = "10.0.0.5;reboot";
	streams_.ConfigureUnicast(bad);
	streams_.UnicastStreamStart();
	EXPECT_TRUE(ran().empty());

	LineStreams::Unicast good;
	good.address = "10.0.0.5";
	good.port = 6700;
	streams_.ConfigureUnicast(good);
	streams_.UnicastStreamStart();
	ASSERT_TRUE(streams_.UnicastInProgress());
	streams_.UnicastStreamStop();
	const std::vector<std::vector<std::string>> want = {
		{"/usr/local/bin/input_play", "stream;1;10.0.0.5:6700"},
		{"/usr/local/bin/input_play", "stop;1"},
	};
	EXPECT_EQ(ran(), want);
}

// A failed start changes nothing: the next pass tries again.
TEST_F(LineStreamsTest, AFailedUnicastStartIsTriedAgain)
{
	LineStreams::Unicast u;
	u.address = "10.0.0.5";
	streams_.ConfigureUnicast(u);
	platform::CommandResult failed;
	// The tool ran but exited with status 3, which must count as a failed start too.
	failed.started = true;
	failed.status = 3;
	runner_.queue(failed);
	streams_.UnicastStreamStart();
	EXPECT_FALSE(streams_.UnicastInProgress());
	streams_.UnicastStreamStart();
	EXPECT_TRUE(streams_.UnicastInProgress());
	// Both attempts reached the tool; the queued failure applied only to the first.
	EXPECT_EQ(ran().size(), 2u);
}

}  // namespace
