// The request trees of the network amplifiers, the speakers and call box and
// the link speakers: one table of walk cases per device type, each walked
// through the server's request code on a test root with the simulated chip.
// A case names the reply, whether it saved (the settings file is removed
// before each case, so "saved" means written again, and the configuration
// is marked updated), and what it did to the chip or the model.
//
// The configuration and the models are process-wide, so each device type
// runs in a child process of its own.
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include "AutoMessageHandler.h"
#include "Loop.h"
#include "DeviceModelRoot.h"
#include "support/PrivateNetwork.h"
#include "LinkSpeakerConfig.h"
#include "MessageReaderJSON.h"
#include "Server.h"
#include "SpeakerConfig.h"
#include "ZRamplifierConfig.h"
#include "zeltadsp/EQParametric5.h"
#include "zeltadsp/InputChannelRKT07.h"
#include "zeltadsp/M730V2Channels.h"
#include "zeltadsp/NetworkModelAddresses.h"
#include "zeltadsp/ProgramDownload.h"
#include "zeltadsp/ZR450PChannels.h"
#include "zeltadsp/krlnk25p2.h"
#include "zeltadsp/krrkt07.h"
#include "zeltadsp/krzr25.h"
#include "zeltadsp/krzr450p.h"
#include "zeltadsp/krzr45.h"
#include "zeltadsp/m730v2.h"
#include "zeltadsp/m730v3.h"
#include "zeltadsp/obx7.h"

using ::testing::HasSubstr;

// LeakSanitizer's check, present in sanitizer builds only.
extern "C" int __lsan_do_recoverable_leak_check() __attribute__((weak));

namespace {

// Holds what one child needs to run a device type: the test root, the simulated chip and the
// configuration built on them. It is made once per child, and the rows of a table share it, so
// what one walk sets is there for the next.
class Device {
public:
	// The order matters: the input lines and program images are put in place first and the
	// configuration is made last, so the model finds them when it starts. Making it also writes
	// the settings file, which runDevice checks before its first walk.
	Device(const std::string& type, std::string settings) : settings_(std::move(settings))
	{
		// The PoE class and AT lines of the network models.
		for (uint32_t n : {86u, 88u, 89u})
			root.r.line(n, "in", "1");
		root.r.line(64, "in", "1");
		// Each image file gets the size its entry lists, filled with zero bytes, so a program has
		// files of the right length without real content.
		for (const auto& program : zeltadsp::dspProgramNames())
			for (const auto& f : zeltadsp::dspProgramImages(program))
				root.write(f.path, std::string(f.size, '\0'));
		// May come back null for a type that has no configuration; runDevice tests for that before
		// it touches the pointer.
		config = dspconfd::configForDevice(type, nullptr);
	}

	// Walks one request as the server would, without a client or a loop behind it.
	std::string walk(const std::string& request)
	{
		// A new handler for each walk, so nothing a request leaves in it reaches the next row.
		AutoMessageHandler amh;
		return answerRequest(request, amh, config->GetRoot());
	}
	// Tells only that the file exists, not what is in it. It means "saved by this walk" only when
	// forgetSettings() ran just before.
	bool settingsWritten() const { return root.r.root.exists(settings_); }
	// Clears both traces of a save, the file and the updated flag, because runDevice checks them
	// separately after the walk.
	void forgetSettings()
	{
		// The result is ignored on purpose: after a row that saved nothing there is no file to
		// remove.
		std::remove(root.r.root.path(settings_).c_str());
		config->Updated(false);
	}
	// The chip belongs to `root`, so the reference is good only as long as this Device.
	zeltadsp::SimulatedDspImage& chip() { return *root.r.chip; }

	DeviceModelRoot root;
	// Not owned: the configuration is process-wide and is not freed here. Null when the type is
	// unknown.
	BaseConfig* config = nullptr;

private:
	// The path as the device knows it, such as /etc/korvane/zr25p.json; root.path() turns it into
	// the place under the test root.
	std::string settings_;
};

// The chip of the device the current child runs.
struct DeviceChip {
	// Returns the pointer by reference so that runDevice can set it. The table functions take no
	// arguments, so this is how they reach the chip.
	static zeltadsp::SimulatedDspImage*& current()
	{
		static zeltadsp::SimulatedDspImage* chip = nullptr;
		return chip;
	}
	// Dereferences without a check: usable only once runDevice has set the pointer, which it does
	// before it calls the table.
	static zeltadsp::SimulatedDspImage& get() { return *current(); }
};

// One request and what it must lead to. Rows depend on their order: a read often expects the value
// an earlier row wrote, so moving or removing a row can break those after it.
struct WalkCase {
	std::string request;
	std::string reply;
	// Stands for two checks, the settings file written and the configuration marked updated; a row
	// that leaves it out demands that neither happened.
	bool saves = false;
	// Runs after the walk; `mark` was taken just before it. An empty
	// `reply` leaves the reply to the effect.
	std::function<void(Device&, uint64_t mark, const std::string& reply)> effect = {};
};

// Wraps the expected members as the server's whole reply: "NetSw":0 inside its object gains
// ,"Processed":true before the last brace, and with no members the comma is left out, giving
// {"Processed":true}.
std::string answer(const std::string& members)
{
	return "{" + members + (members.empty() ? "" : ",") + "\"Processed\":true}";
}

// Everything of one device type, in a child: stdout joins stderr so that
// a failure shows what the walks printed.
void runDevice(const std::string& type, const std::string& settings,
	       const std::function<std::vector<WalkCase>()>& table)
{
	// The death test captures the child's standard error, so descriptor 1 must point there before
	// the first walk prints.
	dup2(2, 1);
	// A death-test child reports nothing itself: its failures are kept
	// here and shown on standard error.
	::testing::TestPartResultArray failures;
	{
		::testing::ScopedFakeTestPartResultReporter keep(
			::testing::ScopedFakeTestPartResultReporter::INTERCEPT_ONLY_CURRENT_THREAD, &failures);
		// Made inside the reporter's scope, so a failure raised while the device is built is kept
		// too, and gone again before the failures are printed.
		Device d(type, settings);
		// Has to come before table(), since some tables do their whole work on the chip while they
		// are being made.
		DeviceChip::current() = &d.chip();
		if (!d.config) {
			ADD_FAILURE() << "no configuration for " << type;
		} else {
			// Checked before the first forgetSettings(), so the file can only come from the start
			// of the model.
			EXPECT_TRUE(d.settingsWritten()) << "the model writes its file at start";
			// The table is a function and not a finished list because it must be built here, in
			// the child, with the device alive: some rows put values read from the model into
			// their expected reply. The whole table is built before its first row is walked, so
			// those are the values at that moment.
			for (const auto& c : table()) {
				SCOPED_TRACE(c.request);
				d.forgetSettings();
				// Taken after the cleanup and right before the walk, so writesSince(mark) gives
				// this walk's chip writes and not those of earlier rows.
				const uint64_t mark = d.chip().mark();
				const std::string reply = d.walk(c.request);
				if (!c.reply.empty()) {
					EXPECT_EQ(reply, c.reply);
				}
				EXPECT_EQ(d.settingsWritten(), c.saves);
				EXPECT_EQ(d.config->IsUpdated(), c.saves);
				// Runs after the save checks, so nothing the effect does to the model can be
				// mistaken for a save by the walk. An ASSERT in an effect leaves only that effect;
				// the next row still runs.
				if (c.effect)
					c.effect(d, mark, reply);
			}
		}
	}
	for (int i = 0; i < failures.size(); i++) {
		const auto& f = failures.GetTestPartResult(i);
		// The file name may be null for a failure without a source position, hence the "?".
		std::fprintf(stderr, "%s:%d: %s\n", f.file_name() ? f.file_name() : "?", f.line_number(), f.message());
	}
	// _exit() does not flush stdio buffers, so both streams are flushed by hand or the last output
	// could be lost.
	std::fflush(stdout);
	std::fflush(stderr);
	// The exit code is the child's verdict to the parent: 0 only when no failure was kept. _exit()
	// also skips exit handlers and static destructors.
	_exit(failures.size() == 0 ? 0 : 1);
}

// Variadic because the table is often a lambda written in place: braces do not shield commas from
// the preprocessor, so its body would otherwise split into several macro arguments.
#define RUN_DEVICE(...) EXPECT_EXIT(runDevice(__VA_ARGS__), ::testing::ExitedWithCode(0), "")

// Collects the values written to exactly this address since `mark`, in the order the chip lists
// them. A neighbouring word needs its own call with address + 1, and no write gives an empty list.
std::vector<uint32_t> wordsAt(Device& d, uint16_t address, uint64_t mark)
{
	std::vector<uint32_t> out;
	for (const auto& w : d.chip().writesSince(mark))
		if (w.address == address)
			out.push_back(w.value);
	return out;
}

// Instance(nullptr) hands back the configuration this child already has. In a child of another
// family the same call throws, so each of these helpers belongs to its own device's rows.
krzr25* zr25()
{
	return ZR25pConfig::Instance(nullptr).GetAPI();
}

krzr45* zr45()
{
	return ZR45pConfig::Instance(nullptr).GetAPI();
}

// The second row reads back the -20 and the mute set by the first, while the strip's own mute is
// still false. The three volume rows show a change, the same value again, and -6.0, which is
// refused with null because it is not an integer.
std::vector<WalkCase> zr25Cases()
{
	return {
		// The port blocks are the model's, not the strip's.
		{R"({"krzr25":{"Ch1":{"Speaker":{"Volume":-20},"Line":{"Mute":true}}}})",
		 answer(R"("krzr25":{"Ch1":{"Speaker":{"Volume":-20},"Line":{"Mute":true}}})"), true,
		 [](Device&, uint64_t, const std::string&) {
			 EXPECT_EQ(zr25()->mSpkVolume()->mGetVolume(), -20);
			 EXPECT_TRUE(zr25()->mLineMute()->mGetMute());
			 // The port's volume and the strip's are separate objects; this line fails if
			 // "Speaker" were bound to the strip by mistake.
			 EXPECT_NE(zr25()->mChannel1()->mVolume()->mGetVolume(), -20);
			 EXPECT_FALSE(zr25()->mChannel1()->mMute()->mGetMute());
		 }},
		{R"({"krzr25":{"Ch1":{"Speaker":{"Volume":null},"Line":{"Mute":null},"Mute":null}}})",
		 answer(R"("krzr25":{"Ch1":{"Speaker":{"Volume":-20},"Line":{"Mute":true},"Mute":false}})")},
		// A write that changes nothing echoes and saves nothing.
		{R"({"krzr25":{"Ch1":{"Volume":-6}}})", answer(R"("krzr25":{"Ch1":{"Volume":-6}})"), true},
		{R"({"krzr25":{"Ch1":{"Volume":-6}}})", answer(R"("krzr25":{"Ch1":{"Volume":-6}})"), false},
		{R"({"krzr25":{"Ch1":{"Volume":-6.0}}})", answer(R"("krzr25":{"Ch1":{"Volume":null}})"), false},
		// Labels always count as a change.
		{R"({"krzr25":{"Ch1":{"Name":"Lobby"}}})", answer(R"("krzr25":{"Ch1":{"Name":"Lobby"}})"), true},
		{R"({"krzr25":{"Ch1":{"Color":7}}})", answer(R"("krzr25":{"Ch1":{"Color":null}})"), false},
		// Seven stages: S7 binds, S0 and S8 are unknown.
		{R"({"krzr25":{"Ch1":{"EQP":{"S7":{"Frequency":9000},"S0":{"Frequency":1},"S8":null}}}})",
		 answer(R"("krzr25":{"Ch1":{"EQP":{"S7":{"Frequency":9000}}}})"), true,
		 [](Device&, uint64_t, const std::string&) {
			 // Cast to int so that the comparison is between whole numbers, whatever fraction the
			 // stored frequency carries.
			 EXPECT_EQ(static_cast<int>(zr25()->mChannel1()->mEqParametric()->mStage7()->mGetFrequency()),
				   9000);
		 }},
		{R"({"krzr25":{"Ch1":{"HP":{"Enable":true},"HPF":null,"Signal":{"Trigger":3}}}})",
		 answer(R"("krzr25":{"Ch1":{"HP":{"Enable":true},"Signal":{"Trigger":3}}})"), true,
		 [](Device&, uint64_t, const std::string&) {
			 EXPECT_TRUE(zr25()->mChannel1()->mHP()->mGetEnable());
			 EXPECT_EQ(zr25()->mChannel1()->mSignalDetect()->mGetTriggerTimeS(), 3);
		 }},
		{R"({"krzr25":{"In1":null,"Ch2":null,"Line":null,"NetSw":0,"Ch1":{"Clip":null,"Signal":{"IsNetwork":null}}}})",
		 answer(R"("krzr25":{"Ch1":{"Clip":true,"Signal":{}}})")},
	};
}

TEST(DspconfdTrees, ZR25)
{
	RUN_DEVICE("kr-zr25p2", "/etc/korvane/zr25p.json", [] {
		// A second family is refused with its own class name.
		try {
			// Tried while the ZR25 configuration exists, before the table is returned, so the rows
			// that follow also show that the refused attempt left the first one working.
			M730V2Config::Instance(nullptr);
			ADD_FAILURE() << "a second configuration was made";
		} catch (const std::exception& e) {
			EXPECT_STREQ(e.what(),
				     "Can not create an instance of M1730v2Config  while an instance of ZR25pConfig exists!");
		}
		return zr25Cases();
	});
}

// The switch position carries over from row to row, so several "NetSw" rows serve only to set the
// start for the next. The gain in the last row's expected reply is read from the model while the
// table is built.
std::vector<WalkCase> zr45Cases()
{
	using namespace zeltadsp::addresses;
	return {
		{R"({"krzr45":{"Ch1":{"Speaker":{"Volume":-20},"Line":{"Mute":true}}}})",
		 answer(R"("krzr45":{"Ch1":{"Speaker":{"Volume":-20},"Line":{"Mute":true}}})"), true,
		 [](Device&, uint64_t, const std::string&) {
			 EXPECT_EQ(zr45()->mSpkVolume()->mGetVolume(), -20);
			 EXPECT_TRUE(zr45()->mLineMute()->mGetMute());
			 EXPECT_NE(zr45()->mChannel1()->mVolume()->mGetVolume(), -20);
			 EXPECT_FALSE(zr45()->mChannel1()->mMute()->mGetMute());
		 }},
		{R"({"krzr45":{"Ch1":{"Line":{"Mute":true}}}})", answer(R"("krzr45":{"Ch1":{"Line":{"Mute":true}}})"), false},
		// The model starts on the line input.
		{R"({"krzr45":{"Ch1":{"Signal":{"IsNetwork":null}}}})",
		 answer(R"("krzr45":{"Ch1":{"Signal":{"IsNetwork":false}}})")},
		{R"({"krzr45":{"Ch1":{"Signal":{"IsNetwork":true}}}})",
		 answer(R"("krzr45":{"Ch1":{"Signal":{"IsNetwork":null}}})")},
		// Binding "NetSw" puts the switch on the network.
		{R"({"krzr45":{"NetSw":null,"Ch1":{"Signal":{"IsNetwork":null}}}})",
		 answer(R"("krzr45":{"NetSw":null,"Ch1":{"Signal":{"IsNetwork":true}}})"), false,
		 [](Device& d, uint64_t mark, const std::string&) {
			 // mGetSWPosNet() is false in the very state where the reply reports "IsNetwork":true,
			 // so EXPECT_FALSE here means that the switch is on the network.
			 EXPECT_FALSE(zr45()->mGetSWPosNet());
			 EXPECT_FALSE(wordsAt(d, kZR45RouterSwitch + 1, mark).empty());
		 }},
		{R"({"krzr45":{"NetSw":0}})", answer(R"("krzr45":{"NetSw":0})"), false,
		 [](Device&, uint64_t, const std::string&) { EXPECT_TRUE(zr45()->mGetSWPosNet()); }},
		{R"({"krzr45":{"NetSw":2}})", answer(R"("krzr45":{"NetSw":2})"), false,
		 [](Device&, uint64_t, const std::string&) { EXPECT_FALSE(zr45()->mGetSWPosNet()); }},
		{R"({"krzr45":{"NetSw":0}})", answer(R"("krzr45":{"NetSw":0})"), false},
		// Not a non-negative integer: refused; the binding still moved the
		// switch to the network, and nothing more was written.
		{R"({"krzr45":{"NetSw":-1}})", answer(R"("krzr45":{"NetSw":null})"), false,
		 [](Device& d, uint64_t mark, const std::string&) {
			 // The row before left the getter true with "NetSw":0, so false here can only come
			 // from the binding of this refused request.
			 EXPECT_FALSE(zr45()->mGetSWPosNet());
			 // One move of the switch writes this address once, so a count of 1 is the binding's
			 // move alone; a refused value that was applied after all would show as a second
			 // write.
			 EXPECT_EQ(wordsAt(d, kZR45RouterSwitch, mark).size(), 1u);
		 }},
		{R"({"krzr45":{"NetSw":"0"}})", answer(R"("krzr45":{"NetSw":null})"), false},
		{R"({"krzr45":{"NetSw":0.5}})", answer(R"("krzr45":{"NetSw":null})"), false},
		{R"({"krzr45":{"NetSw":true}})", answer(R"("krzr45":{"NetSw":null})"), false,
		 [](Device&, uint64_t, const std::string&) { EXPECT_FALSE(zr45()->mGetSWPosNet()); }},
		// "DET" rewrites the line detector: -50 dB, 2 s.
		{R"({"krzr45":{"In1":{"Signal":{"Threshold":-30}}}})",
		 answer(R"("krzr45":{"In1":{"Signal":{"Threshold":-30}}})"), true},
		{R"({"krzr45":{"Line":{"DET":null}}})", answer(R"("krzr45":{"Line":{"DET":null}})"), false,
		 [](Device& d, uint64_t mark, const std::string&) {
			 // The first access also builds the detector, which writes both.
			 const auto threshold = wordsAt(d, kZR45RouterSignalDetect + 2, mark);
			 // Needed beside the next check, because Each() also passes on an empty list.
			 EXPECT_FALSE(threshold.empty());
			 EXPECT_THAT(threshold, ::testing::Each(gainWord(-50, true)));
			 EXPECT_FALSE(wordsAt(d, kZR45RouterSignalDetect, mark).empty());
		 }},
		{R"({"krzr45":{"Line":{"DET":5}}})", answer(R"("krzr45":{"Line":{"DET":5}})"), false,
		 [](Device& d, uint64_t mark, const std::string&) {
			 // Exactly one write now, where the row before allowed several: the detector already
			 // exists, so only the rewrite itself is left to see.
			 EXPECT_THAT(wordsAt(d, kZR45RouterSignalDetect + 2, mark), ::testing::ElementsAre(gainWord(-50, true)));
			 EXPECT_EQ(wordsAt(d, kZR45RouterSignalDetect, mark).size(), 1u);
		 }},
		// "RB": the line input's signal flag, inverted.
		{R"({"krzr45":{"Line":{"RB":null}}})", answer(R"("krzr45":{"Line":{"RB":true}})")},
		{R"({"krzr45":{"Line":{"RB":false,"X":1},"Line2":null}})", answer(R"("krzr45":{"Line":{"RB":true}})")},
		{R"({"krzr45":{"In1":{"SignalGain":null,"Clip":null}}})",
		 answer(R"("krzr45":{"In1":{"SignalGain":)" + std::to_string(zr45()->mInput1()->mSignalGain1()->mGetGain()) +
			R"(,"Clip":true}})")},
	};
}

TEST(DspconfdTrees, ZR45)
{
	RUN_DEVICE("kr-zr45p3", "/etc/korvane/zr45p.json", zr45Cases);
}

// The ZR45's router, line flag and detector are made once per node: a
// thousand reads write the switch and detector words a thousand times and
// build nothing new (a new router would also write its flag and detector),
// and the leak checker, where there is one, finds nothing.
TEST(DspconfdTrees, ZR45RepeatedReadsMakeNothingNew)
{
	RUN_DEVICE("kr-zr45p3", "/etc/korvane/zr45p.json", [] {
		using namespace zeltadsp::addresses;
		// The table gets no Device, so it walks by itself, with a new handler for each request as
		// Device::walk() does.
		auto walk = [](const std::string& request) {
			AutoMessageHandler amh;
			return answerRequest(request, amh, ZR45pConfig::Instance(nullptr).GetRoot());
		};
		const std::string request = R"({"krzr45":{"NetSw":null,"Line":{"RB":null,"DET":null}}})";
		// This first walk makes the router, the flag and the detector. It stands before the mark
		// so that their construction writes are not counted, and its reply is what the thousand
		// repeats must match.
		const std::string reply = walk(request);
		auto& chip = DeviceChip::get();
		const uint64_t mark = chip.mark();
		for (int i = 0; i < 1000; i++)
			EXPECT_EQ(walk(request), reply);
		size_t switchWords = 0, triggerWords = 0, thresholdWords = 0, others = 0;
		for (const auto& w : chip.writesSince(mark)) {
			if (w.address == kZR45RouterSwitch || w.address == kZR45RouterSwitch + 1)
				switchWords++;
			else if (w.address == kZR45RouterSignalDetect)
				triggerWords++;
			else if (w.address == kZR45RouterSignalDetect + 2)
				thresholdWords++;
			else
				others++;
		}
		// Each read binds "NetSw", and the move writes two words, the switch address and the one
		// after it: 1000 x 2 = 2000. "DET" writes one trigger and one threshold word, 1000 of
		// each.
		EXPECT_EQ(switchWords, 2000u);
		EXPECT_EQ(triggerWords, 1000u);
		EXPECT_EQ(thresholdWords, 1000u);
		// Reading "RB" must write nothing, and a newly built object would show up here or push one
		// of the counts above.
		EXPECT_EQ(others, 0u);
		// The symbol is weak, so its address is null in a build without the sanitizer and the
		// check is skipped.
		if (__lsan_do_recoverable_leak_check) {
			EXPECT_EQ(__lsan_do_recoverable_leak_check(), 0);
		}
		// No rows to walk: the checks ran while the table was being made, and their failures are
		// kept by the same reporter.
		return std::vector<WalkCase>{};
	});
}

// A client's 50 ms subscription of "RB", "DET", "NetSw" and "IsNetwork":
// four subscriptions, one per object or node of its own (none collide), each
// firing re-reading its object; when the client goes, nothing is left
// behind.
class NoClient : public dspconfd::Session {
public:
	// What the subscriptions send is dropped; the test watches the chip's writes instead.
	void send(std::string, bool) override {}
	void close(uint16_t) override {}
	std::string describe() const override { return "test"; }
};

TEST(DspconfdTrees, ZR45LineSubscriptionsKeepTheirOwnObjects)
{
	RUN_DEVICE("kr-zr45p3", "/etc/korvane/zr45p.json", [] {
		using namespace zeltadsp::addresses;
		auto loop = dspconfd::Loop::create();
		NoClient client;
		auto& chip = DeviceChip::get();
		{
			// Given a client and a loop, unlike the handlers of plain walks, so that an "Interval"
			// makes real subscriptions. The block around it ends its life before the leak check,
			// while the client and loop still exist.
			AutoMessageHandler amh(&client, loop.get());
			answerRequest(R"({"Interval":50,"krzr45":{"Line":{"RB":null,"DET":null},"NetSw":null,)"
				      R"("Ch1":{"Signal":{"IsNetwork":null}}}})",
				      amh, ZR45pConfig::Instance(nullptr).GetRoot());
			EXPECT_EQ(amh.SubscriptionCount(), 4u);
			answerRequest(R"({"Interval":100,"krzr45":{"Line":null}})", amh,
				      ZR45pConfig::Instance(nullptr).GetRoot());
			// "Line" itself is a node of its own, so its subscription adds to the four and
			// replaces none of them.
			EXPECT_EQ(amh.SubscriptionCount(), 5u);
			// Each firing of the detector's subscription writes its threshold.
			const uint64_t mark = chip.mark();
			// Counts the threshold words written since the mark, which was taken after both
			// requests so that their own walks do not count.
			auto fired = [&chip, mark] {
				size_t n = 0;
				for (const auto& w : chip.writesSince(mark))
					n += w.address == kZR45RouterSignalDetect + 2;
				return n;
			};
			// Without this limit the loop would run on for good if the detector's subscription did
			// not fire.
			const auto deadline = std::chrono::steady_clock::now() + testsupport::eventBound(std::chrono::seconds(10));
			// Looks every 10 ms. Five firings at the 50 ms interval take about 250 ms, so the
			// deadline matters only when something is stuck.
			auto watch = loop->every(std::chrono::milliseconds(10), std::chrono::milliseconds(10), [&] {
				if (fired() >= 5 || std::chrono::steady_clock::now() > deadline)
					loop->stop();
			});
			loop->run();
			// Checked again because the loop may have been stopped by the deadline. The next check
			// admits only the detector's two words, so a firing that moved the switch fails the
			// test.
			EXPECT_GE(fired(), 5u);
			// The subscriptions read the objects the tree's nodes hold.
			EXPECT_THAT(chip.writesSince(mark), ::testing::Each(::testing::Field(
								   &zeltadsp::DspWordWrite::address,
								   ::testing::AnyOf(kZR45RouterSignalDetect,
										    kZR45RouterSignalDetect + 2))));
		}
		// The handler is gone by now, so anything its subscriptions failed to release would be
		// found.
		if (__lsan_do_recoverable_leak_check) {
			EXPECT_EQ(__lsan_do_recoverable_leak_check(), 0);
		}
		return std::vector<WalkCase>{};
	});
}

krzr450p* zr450p()
{
	return ZR450pConfig::Instance(nullptr).GetAPI();
}

// Unknown keys leave no trace in the reply: stage S6, "In3", "Out0" and an output's "Limiter" are
// dropped, and "Out1" is answered as an empty object. The effects look at the sibling channel too,
// to catch a write that lands on the wrong one.
std::vector<WalkCase> zr450pCases()
{
	return {
		{R"({"krzr450p":{"Out2":{"EQP":{"S5":{"Frequency":12000},"S6":{"Frequency":1}}}}})",
		 answer(R"("krzr450p":{"Out2":{"EQP":{"S5":{"Frequency":12000}}}})"), true,
		 [](Device&, uint64_t, const std::string&) {
			 EXPECT_EQ(static_cast<int>(zr450p()->mOut2()->mEqParametric()->mStage5()->mGetFrequency()), 12000);
			 EXPECT_NE(static_cast<int>(zr450p()->mOut1()->mEqParametric()->mStage5()->mGetFrequency()), 12000);
		 }},
		{R"({"krzr450p":{"Out1":{"EQP":{"PlotSamples":64}}}})", "", true,
		 [](Device&, uint64_t, const std::string& text) {
			 // The points are not spelled out in the table, so the reply is parsed and its shape
			 // checked: 64 points for "PlotSamples":64, each with two entries.
			 rapidjson::Document reply;
			 reply.Parse(text.c_str());
			 // Must be an ASSERT: the member lookups below are valid only on an object.
			 ASSERT_TRUE(reply.IsObject()) << text;
			 const auto& plot = reply["krzr450p"]["Out1"]["EQP"]["PlotSamples"];
			 ASSERT_TRUE(plot.IsArray());
			 EXPECT_EQ(plot.Size(), 64u);
			 EXPECT_EQ(plot[0].Size(), 2u);
		 }},
		{R"({"krzr450p":{"Out1":{"EQP":{"PlotSamples":null}}}})",
		 answer(R"("krzr450p":{"Out1":{"EQP":{"PlotSamples":null}}})")},
		{R"({"krzr450p":{"Out1":{"EQP":{"PlotSamples":"64"}}}})",
		 answer(R"("krzr450p":{"Out1":{"EQP":{"PlotSamples":null}}})")},
		{R"({"krzr450p":{"In3":null,"Out0":null,"In2":{"Mute":true,"Limiter":{"Threshold":-3}},"Out1":{"Limiter":null}}})",
		 answer(R"("krzr450p":{"In2":{"Mute":true,"Limiter":{"Threshold":-3}},"Out1":{}})"), true,
		 [](Device&, uint64_t, const std::string&) {
			 EXPECT_TRUE(zr450p()->mIN2()->mMute()->mGetMute());
			 EXPECT_FALSE(zr450p()->mIN1()->mMute()->mGetMute());
			 EXPECT_EQ(zr450p()->mIN2()->mLimiter()->mGetThreshold(), -3);
		 }},
		{R"({"krzr450p":{"Out1":{"Name":"Hall","LP":{"Frequency":8000}},"In1":{"Color":"red"}}})",
		 answer(R"("krzr450p":{"Out1":{"Name":"Hall","LP":{"Frequency":8000}},"In1":{"Color":"red"}})"), true,
		 [](Device&, uint64_t, const std::string&) {
			 EXPECT_EQ(zr450p()->mOut1()->mGetName(), "Hall");
			 EXPECT_EQ(static_cast<int>(zr450p()->mOut1()->mLP()->mGetFrequency()), 8000);
			 EXPECT_EQ(zr450p()->mIN1()->mGetColor(), "red");
		 }},
	};
}

TEST(DspconfdTrees, ZR450P)
{
	RUN_DEVICE("kr-zr450p", "/etc/korvane/zr450p.json", zr450pCases);
}

// One table for both speaker types, told apart by the tree's top key and a getter for the model.
// Callers name Model themselves, because a lambda does not let it be deduced through
// std::function. The first row needs the untouched start preset, so it has to stay first.
template <class Model>
std::vector<WalkCase> speakerCases(const std::string& top, const std::function<Model*()>& model)
{
	// With top "m730v2", the body {"In2":null} becomes {"m730v2":{"In2":null}}; `rep` builds the
	// matching reply the same way and adds "Processed".
	auto req = [top](const std::string& body) { return "{\"" + top + "\":" + body + "}"; };
	auto rep = [top](const std::string& body) { return answer("\"" + top + "\":" + body); };
	return {
		{req(R"({"Preset":{"Selected":null}})"), rep(R"({"Preset":{"Selected":"KR-M1730CT"}})")},
		{req(R"({"Preset":{"Selected":"KR-M1730WT"}})"), rep(R"({"Preset":{"Selected":"KR-M1730WT"}})"), true,
		 [model](Device& d, uint64_t mark, const std::string&) {
			 // Both are needed: the name shows that the model took the preset, the writes show
			 // that it reached the chip.
			 EXPECT_EQ(model()->mGetPreset(), "KR-M1730WT");
			 EXPECT_FALSE(d.chip().writesSince(mark).empty());
		 }},
		// Selected again: applied again, not saved.
		{req(R"({"Preset":{"Selected":"KR-M1730WT"}})"), rep(R"({"Preset":{"Selected":"KR-M1730WT"}})"), false,
		 [](Device& d, uint64_t mark, const std::string&) { EXPECT_FALSE(d.chip().writesSince(mark).empty()); }},
		{req(R"({"Preset":{"Selected":"KR-OTHER"}})"), rep(R"({"Preset":{"Selected":null}})"), false,
		 [model](Device&, uint64_t, const std::string&) { EXPECT_EQ(model()->mGetPreset(), "KR-M1730WT"); }},
		{req(R"({"Preset":{"Selected":1}})"), rep(R"({"Preset":{"Selected":null}})")},
		{req(R"({"In1":{"Peak Envelope":{"Decay":null}}})"), rep(R"({"In1":{"Peak Envelope":{"Decay":100}}})")},
		{req(R"({"In1":{"Peak Envelope":{"Decay":1001}}})"), rep(R"({"In1":{"Peak Envelope":{"Decay":null}}})")},
		{req(R"({"In1":{"Peak Envelope":{"Decay":-1}}})"), rep(R"({"In1":{"Peak Envelope":{"Decay":null}}})")},
		{req(R"({"In1":{"Peak Envelope":{"Decay":500}}})"), rep(R"({"In1":{"Peak Envelope":{"Decay":500}}})"), true},
		// The same rate is saved again.
		{req(R"({"In1":{"Peak Envelope":{"Decay":500}}})"), rep(R"({"In1":{"Peak Envelope":{"Decay":500}}})"), true},
		{req(R"({"In1":{"Talkback Threshold":{"Volume":-30}}})"), rep(R"({"In1":{"Talkback Threshold":{"Volume":-30}}})"),
		 true,
		 [model](Device&, uint64_t, const std::string&) { EXPECT_EQ(model()->mIn1()->mTalkbackThreshold()->mGetVolume(), -30); }},
		{req(R"({"In1":{"Talkback Threshold":{"Volume":"-30"}}})"),
		 rep(R"({"In1":{"Talkback Threshold":{"Volume":null}}})")},
		{req(R"({"Speaker Threshold":{"Volume":null}})"), rep(R"({"Speaker Threshold":{"Volume":-53}})")},
		{req(R"({"Speaker Threshold":{"Volume":-40}})"), rep(R"({"Speaker Threshold":{"Volume":-40}})"), true,
		 [model](Device&, uint64_t, const std::string&) { EXPECT_EQ(model()->mSpeakerThreshold()->mGetVolume(), -40); }},
		{req(R"({"In1":{"Volume":-12}})"), rep(R"({"In1":{"Volume":-12}})"), true,
		 [model](Device&, uint64_t, const std::string&) { EXPECT_EQ(model()->mIn1()->mVolume()->mGetVolume(), -12); }},
		// No gate on the speakers; one input.
		{req(R"({"Noise Gate":{"Threshold":null},"In2":null,"In1":{"Level":"x"}})"), rep(R"({"In1":{"Level":null}})")},
		{req(R"({"Preset":null,"Speaker Threshold":null})"), rep(R"({"Preset":null,"Speaker Threshold":null})")},
	};
}

TEST(DspconfdTrees, M730V2)
{
	RUN_DEVICE("kr-m730v2", "/etc/korvane/m730v2.json", [] {
		return speakerCases<M730Speaker>("m730v2", [] { return M730V2Config::Instance(nullptr).GetAPI(); });
	});
}

TEST(DspconfdTrees, M730V3)
{
	RUN_DEVICE("kr-m730v3", "/etc/korvane/m730v3.json", [] {
		// The refusal the other way round from the ZR25 test: here a speaker's configuration
		// exists and an amplifier's is turned away.
		try {
			ZR25pConfig::Instance(nullptr);
			ADD_FAILURE() << "a second configuration was made";
		} catch (const std::exception& e) {
			EXPECT_STREQ(e.what(),
				     "Can not create an instance of ZR25pConfig  while an instance of M730V3Config exists!");
		}
		return speakerCases<M730Speaker>("m730v3", [] { return M730V3Config::Instance(nullptr).GetAPI(); });
	});
}

obx7* callBox()
{
	return OBX07Config::Instance(nullptr).GetAPI();
}

TEST(DspconfdTrees, OBX07)
{
	RUN_DEVICE("kr-obx07", "/etc/korvane/obx07.json", [] {
		// The first row's reply takes the gate's starting threshold from the live model, as an int
		// because the reply shows a whole number. Setting -60 twice saves twice, unlike a repeated
		// volume on the ZR25.
		return std::vector<WalkCase>{
			{R"({"obx07":{"Noise Gate":{"Threshold":null}}})",
			 answer(R"("obx07":{"Noise Gate":{"Threshold":)" +
				std::to_string(static_cast<int>(callBox()->mNG()->mGetThreshold())) + "}}")},
			{R"({"obx07":{"Noise Gate":{"Threshold":-60}}})", answer(R"("obx07":{"Noise Gate":{"Threshold":-60}})"),
			 true, [](Device&, uint64_t, const std::string&) { EXPECT_EQ(static_cast<int>(callBox()->mNG()->mGetThreshold()), -60); }},
			// The gate reports every accepted threshold as a change.
			{R"({"obx07":{"Noise Gate":{"Threshold":-60}}})", answer(R"("obx07":{"Noise Gate":{"Threshold":-60}})"),
			 true},
			{R"({"obx07":{"Noise Gate":{"Threshold":"-60"}}})", answer(R"("obx07":{"Noise Gate":{"Threshold":null}})")},
			{R"({"obx07":{"In1":{"Volume":-9},"In2":{"Volume":-9}}})", answer(R"("obx07":{"In1":{"Volume":-9}})"),
			 true, [](Device&, uint64_t, const std::string&) { EXPECT_EQ(callBox()->mIn1()->mVolume()->mGetVolume(), -9); }},
			{R"({"obx07":{"In1":{"Noise Gate":null,"Mute":null},"Preset":null}})", answer(R"("obx07":{"In1":{}})")},
		};
	});
}

TEST(DspconfdTrees, LNK25P2)
{
	RUN_DEVICE("kr-lnk25p2", "/etc/korvane/kr-lnk25p2.json", [] {
		// The effects capture this by value, since they run after the table function has returned
		// and its locals are gone.
		auto lnk = [] { return LNK25P2Config::Instance(nullptr).GetAPI(); };
		// A boost of 1.125 is answered as 1.13, rounded to two decimals. A mute given as 1 is
		// refused with null, since a number is not taken for a boolean.
		return std::vector<WalkCase>{
			{R"({"kr-lnk25p2":{"Ch1":{"Speaker":{"Mute":true}}}})",
			 answer(R"("kr-lnk25p2":{"Ch1":{"Speaker":{"Mute":true}}})"), true,
			 [lnk](Device&, uint64_t, const std::string&) {
				 EXPECT_TRUE(lnk()->mSpkMute()->mGetMute());
				 EXPECT_FALSE(lnk()->mChannel()->mMute()->mGetMute());
			 }},
			{R"({"kr-lnk25p2":{"Ch1":{"Speaker":{"Mute":true}}}})",
			 answer(R"("kr-lnk25p2":{"Ch1":{"Speaker":{"Mute":true}}})"), false},
			{R"({"kr-lnk25p2":{"Ch1":{"Line":{"Volume":-15},"EQP":{"S3":{"Boost":1.125}}}}})",
			 answer(R"("kr-lnk25p2":{"Ch1":{"Line":{"Volume":-15},"EQP":{"S3":{"Boost":1.13}}}})"), true,
			 [lnk](Device&, uint64_t, const std::string&) { EXPECT_EQ(lnk()->mLineVol()->mGetVolume(), -15); }},
			{R"({"kr-lnk25p2":{"In1":null,"Ch2":null,"Ch1":{"Speaker":{"Mute":1}}}})",
			 answer(R"("kr-lnk25p2":{"Ch1":{"Speaker":{"Mute":null}}})")},
		};
	});
}

TEST(DspconfdTrees, RKT07)
{
	RUN_DEVICE("kr-rkt07", "/etc/korvane/kr-rkt07.json", [] {
		auto rkt = [] { return RKT07Config::Instance(nullptr).GetAPI(); };
		// The input's mute goes by "LineInMute" on this device; a plain "Mute" is unknown and
		// dropped, as the last row shows with its empty "In1".
		return std::vector<WalkCase>{
			{R"({"kr-rkt07":{"In1":{"LineInMute":true,"Volume":-7}}})",
			 answer(R"("kr-rkt07":{"In1":{"LineInMute":true,"Volume":-7}})"), true,
			 [rkt](Device&, uint64_t, const std::string&) {
				 EXPECT_TRUE(rkt()->mInputChannel()->mMute()->mGetMute());
				 EXPECT_EQ(rkt()->mInputChannel()->mVolume()->mGetVolume(), -7);
				 // The port objects must stay as they were: the input's mute and its -7 belong to
				 // the input channel alone.
				 EXPECT_FALSE(rkt()->mSpkMute()->mGetMute());
				 EXPECT_NE(rkt()->mLineVol()->mGetVolume(), -7);
			 }},
			{R"({"kr-rkt07":{"In1":{"LineInMute":null,"Volume":null},"Ch1":{"Line":{"Volume":-11}}}})",
			 answer(R"("kr-rkt07":{"In1":{"LineInMute":true,"Volume":-7},"Ch1":{"Line":{"Volume":-11}}})"), true,
			 [rkt](Device&, uint64_t, const std::string&) {
				 EXPECT_EQ(rkt()->mLineVol()->mGetVolume(), -11);
				 // The line port now has -11 while the input keeps the -7 of the first row, so the
				 // two volumes are shown to be apart in both directions.
				 EXPECT_EQ(rkt()->mInputChannel()->mVolume()->mGetVolume(), -7);
			 }},
			{R"({"kr-rkt07":{"In1":{"Talkback Threshold":{"Volume":"loud"}}}})",
			 answer(R"("kr-rkt07":{"In1":{"Talkback Threshold":{"Volume":null}}})")},
			{R"({"kr-rkt07":{"In1":{"Talkback Threshold":{"Volume":-35}},"Speaker Threshold":{"Volume":null}}})",
			 answer(R"("kr-rkt07":{"In1":{"Talkback Threshold":{"Volume":-35}},"Speaker Threshold":{"Volume":-53}})"),
			 true,
			 [rkt](Device&, uint64_t, const std::string&) { EXPECT_EQ(rkt()->mInputChannel()->mTalkbackThreshold()->mGetVolume(), -35); }},
			{R"({"kr-rkt07":{"In1":{"Peak Envelope":{"Decay":250},"Name":"Desk"}}})",
			 answer(R"("kr-rkt07":{"In1":{"Peak Envelope":{"Decay":250},"Name":"Desk"}})"), true,
			 [rkt](Device&, uint64_t, const std::string&) {
				 EXPECT_EQ(rkt()->mInputChannel()->mPeakEnvelopeArrayGetDecayKPS(), 250);
				 EXPECT_EQ(rkt()->mInputChannel()->mGetName(), "Desk");
			 }},
			{R"({"kr-rkt07":{"In2":null,"Ch2":null,"In1":{"Mute":true,"Clip":null}}})", answer(R"("kr-rkt07":{"In1":{}})")},
		};
	});
}

}  // namespace
