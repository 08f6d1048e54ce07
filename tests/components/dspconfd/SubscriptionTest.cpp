// Subscriptions and pushes through the real dspconfd and a real client.
#include <cmath>
#include <cstdint>

#include <gtest/gtest.h>

#include "DspconfdServer.h"

using namespace dspconfdtest;

namespace {

// The mixer's output 2 and output 1 level read-back words.
constexpr uint16_t kOut2Level = 1797;
constexpr uint16_t kOut1Level = 1799;

// The read-back word of a level between whole dB (the reply cuts it).
uint32_t levelWord(double dB)
{
	return static_cast<uint32_t>(std::lround(16777216.0 * std::pow(10.0, dB / 20.0)));
}

class MixerPush : public ::testing::Test {
protected:
	MixerPush()
	{
		mixerAndPowerAmpLines(board);
	}

	// A request answered (its reply carries "Processed").
	void request(Client& c, const std::string& text)
	{
		const size_t before = c.messages().size();
		c.send(text);
		ASSERT_TRUE(testsupport::waitUntil([&] { return c.messages().size() > before; }, 20000ms)) << c.out();
		ASSERT_NE(c.messages().back().find("Processed"), std::string::npos) << c.messages().back();
	}

	Board board;
	Server server{"kr-mix"};
	zeltadsp::SimulatedDspImage chip;
};

TEST_F(MixerPush, ATimedReadPushesOncePerChangeOfTheReadBack)
{
	ASSERT_TRUE(server.listening()) << server.err();
	Client c;
	ASSERT_TRUE(c.open()) << c.out();
	request(c, R"({"Interval":100,"Mixer":{"Out2":{"Level":null}}})");

	chip.setWord(kOut2Level, levelWord(-20.5));
	ASSERT_TRUE(c.waitCount(R"({"Mixer":{"Out2":{"Level":-20}}})", 1)) << c.out();
	chip.setWord(kOut2Level, levelWord(-40.5));
	ASSERT_TRUE(c.waitCount(R"({"Mixer":{"Out2":{"Level":-40}}})", 1)) << c.out();
	// Many firings saw -20 unchanged: it went out once.
	EXPECT_EQ(c.count(R"({"Mixer":{"Out2":{"Level":-20}}})"), 1u) << c.out();
	chip.setWord(kOut2Level, levelWord(-20.5));
	ASSERT_TRUE(c.waitCount(R"({"Mixer":{"Out2":{"Level":-20}}})", 2)) << c.out();
}

TEST_F(MixerPush, TheSameValueAtAnotherIntervalMovesItsOneSubscription)
{
	ASSERT_TRUE(server.listening()) << server.err();
	Client c;
	ASSERT_TRUE(c.open()) << c.out();
	request(c, R"({"Interval":100,"Mixer":{"Out2":{"Level":null}}})");
	request(c, R"({"Interval":200,"Mixer":{"Out2":{"Level":null}}})");

	chip.setWord(kOut2Level, levelWord(-30.5));
	ASSERT_TRUE(c.waitCount(R"({"Mixer":{"Out2":{"Level":-30}}})", 1)) << c.out();
	chip.setWord(kOut2Level, levelWord(-50.5));
	ASSERT_TRUE(c.waitCount(R"({"Mixer":{"Out2":{"Level":-50}}})", 1)) << c.out();
	// Two subscriptions would each have pushed the change.
	EXPECT_EQ(c.count(R"({"Mixer":{"Out2":{"Level":-30}}})"), 1u) << c.out();
	EXPECT_EQ(c.count(R"({"Mixer":{"Out2":{"Level":-50}}})"), 1u) << c.out();
}

TEST_F(MixerPush, AsyncOnAValueWithoutLineEndsItsTimedReadAndSubscribesNothing)
{
	ASSERT_TRUE(server.listening()) << server.err();
	Client c;
	ASSERT_TRUE(c.open()) << c.out();
	request(c, R"({"Interval":100,"Mixer":{"Out1":{"Level":null},"Out2":{"Level":null}}})");
	request(c, R"({"Interval":"async","Mixer":{"Out2":{"Level":null},"Out3":{"Volume":null}}})");

	// Out2 changes first; both sit on the same timer.
	chip.setWord(kOut2Level, levelWord(-30.5));
	chip.setWord(kOut1Level, levelWord(-60.5));
	ASSERT_TRUE(c.waitCount(R"({"Mixer":{"Out1":{"Level":-60}}})", 1)) << c.out();
	for (const auto& m : c.messages())
		EXPECT_EQ(m.find("Out2\":{\"Level\":-30"), std::string::npos) << m;
}

TEST_F(MixerPush, ANewConnectionStartsClean)
{
	ASSERT_TRUE(server.listening()) << server.err();
	{
		Client first;
		ASSERT_TRUE(first.open()) << first.out();
		request(first, R"({"Interval":100,"Mixer":{"Out2":{"Level":null}}})");
		first.close();
		ASSERT_TRUE(first.waitFor("CLOSED")) << first.out();
	}
	ASSERT_TRUE(server.waitOut("onDisconnect called")) << server.out();
	Client second;
	ASSERT_TRUE(second.open()) << second.out();
	request(second, R"({"Interval":100,"Mixer":{"Out1":{"Level":null}}})");
	chip.setWord(kOut2Level, levelWord(-30.5));
	chip.setWord(kOut1Level, levelWord(-60.5));
	ASSERT_TRUE(second.waitCount(R"({"Mixer":{"Out1":{"Level":-60}}})", 1)) << second.out();
	for (const auto& m : second.messages())
		EXPECT_EQ(m.find("Out2"), std::string::npos) << m;
}

class PowerAmpEvents : public ::testing::Test {
protected:
	PowerAmpEvents() { mixerAndPowerAmpLines(board); }
	Board board;
};

TEST_F(PowerAmpEvents, AProtectionEdgeIsClassifiedMarkedAndPushed)
{
	Server server("KR-PW500");
	ASSERT_TRUE(server.listening()) << server.err();
	Client c;
	ASSERT_TRUE(c.open()) << c.out();
	// A client's timed read of the same line keeps the monitor's edge watch.
	c.send(R"({"Interval":1000,"krpwxxx":{"InProtection":null}})");
	ASSERT_TRUE(c.waitFor("Processed")) << c.out();

	board.set(77, "0");
	ASSERT_TRUE(server.waitOut("PWMX amplifier state: class=POSSIBLE_PROTECTION")) << server.out();
	EXPECT_NE(server.out().find("| protection_reported=YES | raw: event_gpio=0 dsirp_masked=0 dsirp_raw=0 "
				    "mute_raw=1 clip1_masked=1 clip1_raw=1 clip2_masked=1 clip2_raw=1\n"),
		  std::string::npos)
		<< server.out();
	// The marker is written after the line is printed.
	EXPECT_TRUE(testsupport::waitUntil([&] { return board.root.exists("/etc/korvane/protection"); }, 20000ms));
	ASSERT_TRUE(c.waitCount(R"({"krpwxxx":{"InProtection":true}})", 1)) << c.out();
}

TEST_F(PowerAmpEvents, EdgesWithoutAClientAreClassifiedAndMarked)
{
	board.root.write("/sys/bus/iio/devices/iio:device4/in_voltage2_raw", "3200\n");  // 85 C
	Server server("KR-PW500");
	ASSERT_TRUE(server.listening()) << server.err();
	ASSERT_TRUE(server.waitOut("Listening")) << server.out();
	// The monitor's watch exists once the server listens; an edge after it.
	ASSERT_TRUE(testsupport::waitUntil(
		[&] {
			board.set(77, "0");
			return board.root.exists("/etc/korvane/protection");
		},
		20000ms))
		<< server.out();
	EXPECT_NE(server.out().find("class=POSSIBLE_THERMAL_PROTECTION"), std::string::npos) << server.out();
	EXPECT_NE(server.out().find("temp=85C"), std::string::npos) << server.out();
}

// A subscription reads the key it was made for, whatever key a later walk
// matched on the same node: a sibling's value must never be pushed in its
// place. A witness on the same timer shows that firings happened after the
// sibling was read.
struct Sibling {
	const char* device;
	const char* set;	    // both keys to different values
	const char* subscribe;	    // the key and the witness, on a timer
	const char* readSibling;
	const char* moveWitness;	    // the witness to -7
	const char* key;	    // the subscribed key: never pushed, as it never changes
};

class SiblingKeys : public ::testing::Test {
protected:
	SiblingKeys()
	{
		mixerAndPowerAmpLines(board);
		amplifierLines(board);
	}
	Board board;
};

TEST_F(SiblingKeys, ASubscriptionNeverPushesTheValueOfASiblingKey)
{
	const std::vector<Sibling> table = {
		{"kr-mix", R"({"Mixer":{"Router":{"CG23":-10,"CG14":-30}}})",
		 R"({"Interval":100,"Mixer":{"Router":{"CG23":null},"In1":{"Volume":null}}})",
		 R"({"Mixer":{"Router":{"CG14":null}}})", R"({"Mixer":{"In1":{"Volume":-7}}})", "CG23"},
		{"kr-mix", R"({"Mixer":{"Ducker":{"DuckedIn2":true,"DuckedIn3":false}}})",
		 R"({"Interval":100,"Mixer":{"Ducker":{"DuckedIn2":null},"In1":{"Volume":null}}})",
		 R"({"Mixer":{"Ducker":{"DuckedIn3":null}}})", R"({"Mixer":{"In1":{"Volume":-7}}})", "DuckedIn2"},
		{"KR-TW100-G2", R"({"ampg2_2c":{"MuteEnable":true,"StandbyEnable":false}})",
		 R"({"Interval":100,"ampg2_2c":{"MuteEnable":null,"In1":{"Volume":null}}})",
		 R"({"ampg2_2c":{"StandbyEnable":null}})", R"({"ampg2_2c":{"In1":{"Volume":-7}}})", "MuteEnable"},
	};
	for (const auto& k : table) {
		SCOPED_TRACE(k.key);
		std::remove(board.root.path("/etc/korvane/mixer.json").c_str());
		std::remove(board.root.path("/etc/korvane/ampg2_2c.json").c_str());
		Server server(k.device);
		ASSERT_TRUE(server.listening()) << server.err();
		Client c;
		ASSERT_TRUE(c.open()) << c.out();
		for (const char* request : {k.set, k.subscribe, k.readSibling, k.moveWitness})
			ASSERT_FALSE(c.request(request).empty()) << request;
		auto isPush = [](const std::string& m) { return m.find("Processed") == std::string::npos; };
		ASSERT_TRUE(testsupport::waitUntil(
			[&] {
				for (const auto& m : c.messages())
					if (isPush(m) && m.find(R"("Volume":-7)") != std::string::npos)
						return true;
				return false;
			},
			20000ms))
			<< c.out();
		for (const auto& m : c.messages()) {
			if (isPush(m)) {
				EXPECT_EQ(m.find(k.key), std::string::npos) << m;
			}
		}
	}
}

}  // namespace
