// Channel strips: every block sits at the address its constructor argument
// gives. Built with distinct addresses, a strip's construction writes
// exactly its blocks' words, each setter reached through the strip writes
// exactly its own block's words, and each readback reads its own word.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "ChipRoot.h"
#include "StripWords.h"
#include "zeltadsp/AmpAnalogChannel.h"
#include "zeltadsp/AmpAnalogChannelG1.h"
#include "zeltadsp/AmpAnalogChannelG2.h"
#include "zeltadsp/AmpChannel.h"
#include "zeltadsp/AmpChannelSG.h"
#include "zeltadsp/InputChannel.h"
#include "zeltadsp/InputChannelRKT07.h"
#include "zeltadsp/InputChannelZR.h"
#include "zeltadsp/M730V2Channels.h"
#include "zeltadsp/MixerAESInputChannel.h"
#include "zeltadsp/MixerInputChannel.h"
#include "zeltadsp/OBX7Channels.h"
#include "zeltadsp/OutputChannel.h"
#include "zeltadsp/OutputChannelZR.h"
#include "zeltadsp/PWInputChannel.h"
#include "zeltadsp/ZR450PChannels.h"

#include <memory>

namespace {

// Checks the address wiring of the channel strip classes against a simulated chip. A typical test
// marks the chip's write log, builds a strip, collects the words written since the mark, then
// passes them with a table of setters and expected words to expectOwnWords. A second table, of
// readbacks and their addresses, goes to expectOwnReads. Strips derived from InputChannel share
// the table builders inputCases and inputReads and add rows for their own blocks. The mark has to
// be taken before construction and the built words collected before a setter runs, or the two sets
// of writes mix.
constexpr uint8_t kGainDevice = 3;
// The four GPIO numbers differ from one another, so a strip that mixes up two of its line
// arguments drives the wrong line and the value checks at the end of the mixer tests can show it.
constexpr uint32_t kSelectGpio = 20;
constexpr uint32_t kPhantomGpio = 21;
constexpr uint32_t kAESSelectGpio = 22;
constexpr uint32_t kInputGpio = 23;

// An InputChannel-family strip on arguments 1 to 29, then the strip's own.
template <class T, class... Rest>
std::unique_ptr<T> build29(Rest... rest)
{
	// A(1) to A(29) go in by position, so argument n carries address A(n). The case tables rely on
	// that numbering: A(13) is the mute in inputCases because the mute's address is the thirteenth
	// argument. The strip's own arguments follow in the order the caller gives them.
	return std::make_unique<T>(A(1), A(2), A(3), A(4), A(5), A(6), A(7), A(8), A(9), A(10), A(11),
				   A(12), A(13), A(14), A(15), A(16), A(17), A(18), A(19), A(20),
				   A(21), A(22), A(23), A(24), A(25), A(26), A(27), A(28), A(29),
				   rest...);
}

template <class T>
std::unique_ptr<T> buildAmp()
{
	// Nine more addresses, A(30) to A(38), and then three null pointers. Strips that also take a
	// gain device do not fit this argument list and are built directly in their own tests.
	return build29<T>(A(30), A(31), A(32), A(33), A(34), A(35), A(36), A(37), A(38), nullptr,
			  nullptr, nullptr);
}

// The setters capture the strip by reference, so the strip must outlive the returned table. The
// parametric equaliser's words are a parameter because its size differs between strips: callers
// here pass 7 stages at A(8), while ampCases passes 16 there and 2 more at A(38).
std::vector<BlockCase> inputCases(InputChannel& s, const Words& parametric)
{
	// Each row has a name, a setter to run and the words that belong to it. A block that spans
	// several words may be split into rows: the limiter's time constant is at A(10) and its decay
	// at A(10) + 1, while the signal detector's time is at A(12) and its threshold at A(12) + 2.
	// The clip-limit detector has an empty setter, so its row only claims the words it is built
	// with.
	return {
		{"volume", [&] { s.mVolume()->mSetVoume(-10); }, one(A(1))},
		{"graphic equaliser", [&] { s.mEQGraphic()->mResetEQ(); }, stages(A(7), 16)},
		{"parametric equaliser", [&] { s.mEqParametric()->mResetEQ(); }, parametric},
		{"limiter threshold", [&] { s.mLimiter()->mSetThreshold(-3); }, one(A(9))},
		{"limiter time constant", [&] { s.mLimiter()->mSetRMSTC(100); }, one(A(10))},
		{"limiter decay", [&] { s.mLimiter()->mSetDecay(10); }, one(A(10) + 1)},
		{"clip-limit detector", {}, detectorWords(A(11))},
		{"signal detector threshold", [&] { s.mSignalDetect()->mSetThreshold(-40); }, one(A(12) + 2)},
		{"signal detector time", [&] { s.mSignalDetect()->mSetTriggerTimeS(1.0f); }, one(A(12))},
		{"mute", [&] { s.mMute()->mSetMute(true); }, one(A(13))},
		{"compressor curve", [&] { s.mCompressor()->mSetRatio(4.0f); }, curve(A(14), 53)},
		{"compressor timing",
		 [&] {
			 // The row claims three words from A(15), and attack, hold and decay are set together
			 // to cover them. Dropping one of the calls would leave the row expecting a word that
			 // was not written.
			 s.mCompressor()->mSetAttackMS(10.0f);
			 s.mCompressor()->mSetHoldMS(10.0f);
			 s.mCompressor()->mSetDecayMS(100.0f);
		 },
		 span(A(15), 3)},
		{"noise gate curve", [&] { s.mNoiseGate()->mSetThreshold(-60.0f); }, curve(A(16), 54)},
		{"noise gate timing",
		 [&] {
			 // The gate follows the compressor's pattern, with its timing words at A(17) and its
			 // curve apart from them at A(16).
			 s.mNoiseGate()->mSetAttackMS(10.0f);
			 s.mNoiseGate()->mSetHoldMS(10.0f);
			 s.mNoiseGate()->mSetDecayMS(100.0f);
		 },
		 span(A(17), 3)},
		{"high-pass crossover", [&] { s.mHP()->mSetEnable(true); },
		 crossover6(A(18), A(19), A(20), A(21), A(22), A(23))},
		{"low-pass crossover", [&] { s.mLP()->mSetEnable(true); },
		 crossover6(A(24), A(25), A(26), A(27), A(28), A(29))},
	};
}

// Readback table for strips built with the InputChannel address order, where the read addresses
// are A(2) to A(6). None of these addresses appears in inputCases, so reading and writing are
// checked on separate words.
std::vector<ReadCase> inputReads(InputChannel& s)
{
	// Every reading is converted to double so that flags and levels fit one table. The limiter
	// flag lists its pair of readings as 1 then 0, the signal and clip flags as 0 then 1, so the
	// order of the last two numbers matters in each row. The level meters use 0 and -144.
	return {
		{"signal present", A(2), [&] { return double(s.mSignalPresent()->mGetValue()); }, 0, 1},
		{"clip", A(3), [&] { return double(s.mClip()->mGetValue()); }, 0, 1},
		{"limiting", A(4), [&] { return double(s.mLimiter()->mGetLimiterActive()); }, 1, 0},
		{"input level", A(5), [&] { return double(s.mLevelIn()->mGetValue()); }, 0, -144},
		{"level", A(6), [&] { return double(s.mLevel()->mGetValue()); }, 0, -144},
	};
}

// The 18 stages of an amplifier channel: 16 at the equaliser's address, two
// at the extra-stage address.
Words ampParametric()
{
	return stages(A(8), 16) + stages(A(38), 2);
}

std::vector<BlockCase> ampCases(AmpChannel& s)
{
	// An amplifier channel is also an InputChannel, so the shared rows apply unchanged apart from
	// the larger parametric equaliser. The rows in own cover the addresses from A(30) to A(37);
	// A(38) is already claimed by ampParametric.
	auto cases = inputCases(s, ampParametric());
	const std::vector<BlockCase> own = {
		{"phase inverter", [&] { s.mPhaseInvert()->mSetInvert(true); }, one(A(30)), false},
		{"delay", [&] { s.mDelay()->mSetDelaySamples(100); }, one(A(31)), false},
		{"RMS limiter curve", [&] { s.mRMSLimiter()->mSetThreshold(-10.0f); }, curve(A(32), 53)},
		{"RMS limiter timing",
		 [&] {
			 // As with the compressor, all three times are set because the row claims three words,
			 // here at A(33). The peak limiter below does the same at A(35), so swapping the two
			 // limiters' addresses would show up in both rows.
			 s.mRMSLimiter()->mSetAttackMS(10.0f);
			 s.mRMSLimiter()->mSetHoldMS(10.0f);
			 s.mRMSLimiter()->mSetDecayMS(100.0f);
		 },
		 span(A(33), 3)},
		{"peak limiter curve", [&] { s.mPeakLimiter()->mSetThreshold(-10.0f); }, curve(A(34), 53)},
		{"peak limiter timing",
		 [&] {
			 s.mPeakLimiter()->mSetAttackMS(10.0f);
			 s.mPeakLimiter()->mSetHoldMS(10.0f);
			 s.mPeakLimiter()->mSetDecayMS(100.0f);
		 },
		 span(A(35), 3)},
		{"ENPN switch", [&] { s.mEnPN(true); }, span(A(36), 2)},
		// The strip is in masking mode here (see expectAmpStrip).
		{"network switch", [&] { s.mSetChannelPhase(eAmpChannelPhase_90); }, span(A(37), 4)},
	};
	// The amplifier rows go after the shared ones. The table still refers to the caller's strip,
	// since the lambdas made in inputCases and here capture references to that same object.
	cases.insert(cases.end(), own.begin(), own.end());
	return cases;
}

// GoogleTest makes a new fixture object for each test, so chip words, GPIO lines and the gain file
// start fresh every time. Within one test they are shared, which is why a test that builds a
// second strip has to take a new mark.
class ChannelStrips : public ::testing::Test {
protected:
	ChannelStrips()
	{
		// The three driven lines start as outputs at 0. A later check for "1" therefore proves
		// that the strip raised the line, while a check for "0" shows that the line was not left
		// high.
		for (uint32_t n : {kSelectGpio, kPhantomGpio, kAESSelectGpio})
			r.line(n, "out", "0");
		r.line(kInputGpio, "in", "0");
		// The gain file starts out empty, so the "30" expected by expectGainDevice can only be
		// there if something wrote it after this point.
		r.root.write(gainFile(), "");
	}

	static std::string gainFile()
	{
		// The device number is part of the path: with kGainDevice at 3 the directory is
		// iio:device3. A strip that passes on another number would write elsewhere and leave this
		// file empty.
		return "/sys/bus/iio/devices/iio:device" + std::to_string(kGainDevice) +
		       "/out_resistance0_raw";
	}

	// The input gain writes its own IIO device.
	void expectGainDevice(SignalGain* gain, const std::string& strip)
	{
		// A fatal assertion returns from this helper only, not from the calling test. It stops the
		// null pointer from being used below, and the caller carries on with whatever follows.
		ASSERT_NE(gain, nullptr) << strip;
		// This reads what construction left behind, so the helper has to be the first to set the
		// gain on the strip. A call to mSetGain before it would replace the start step of 30.
		EXPECT_EQ(r.root.read(gainFile()), "30") << strip << ": start step";
		// A gain of 0 must come out as raw step 248. The start step and this value differ, so the
		// second read also proves that the setter reached the file.
		gain->mSetGain(0);
		EXPECT_EQ(r.root.read(gainFile()), "248") << strip;
	}

	template <class T>
	void expectAmpStrip(const std::string& strip)
	{
		// The mark is taken on each call, so AmpAnalogChannelG1, built after AmpChannel on the
		// same addresses, is judged by its own writes alone.
		const auto mark = r.chip->mark();
		auto s = buildAmp<T>();
		// Collected before the mode change below, so whatever words that change writes are not
		// counted as construction.
		const Words built = writtenSince(r, mark);
		// Anything printed while the mode changes is captured and dropped to keep the test output
		// readable. GoogleTest allows one stdout capture at a time, so each CaptureStdout needs
		// its GetCapturedStdout before the next one starts.
		testing::internal::CaptureStdout();
		s->mSetChannelMode(eAmpChannelMode_Masking);
		testing::internal::GetCapturedStdout();
		// The masking mode set above must still hold here, because the network switch row in
		// ampCases expects its four words from A(37) in that mode.
		expectOwnWords(r, built, ampCases(*s), strip);
		expectOwnReads(r, inputReads(*s), false, strip);
	}

	ChipRoot r;
};

TEST_F(ChannelStrips, InputChannel)
{
	const auto mark = r.chip->mark();
	auto s = build29<InputChannel>();
	const Words built = writtenSince(r, mark);
	expectOwnWords(r, built, inputCases(*s, stages(A(8), 7)), "InputChannel");
	expectOwnReads(r, inputReads(*s), false, "InputChannel");
}

TEST_F(ChannelStrips, AmpAnalogChannel)
{
	const auto mark = r.chip->mark();
	// The gain device comes straight after the 29 addresses and is not a chip address. It adds no
	// row to the table; its effect is checked through the IIO file at the end.
	auto s = build29<AmpAnalogChannel>(kGainDevice);
	const Words built = writtenSince(r, mark);
	expectOwnWords(r, built, inputCases(*s, stages(A(8), 7)), "AmpAnalogChannel");
	expectOwnReads(r, inputReads(*s), false, "AmpAnalogChannel");
	expectGainDevice(s->mSignalGain(), "AmpAnalogChannel");
}

TEST_F(ChannelStrips, AmpChannelAndG1)
{
	expectAmpStrip<AmpChannel>("AmpChannel");
	expectAmpStrip<AmpAnalogChannelG1>("AmpAnalogChannelG1");
}

TEST_F(ChannelStrips, AmpChannelSG)
{
	const auto mark = r.chip->mark();
	// This strip takes the gain device after A(38) and before the three null pointers. buildAmp
	// has no place for it, so the steps of expectAmpStrip are repeated here.
	auto s = build29<AmpChannelSG>(A(30), A(31), A(32), A(33), A(34), A(35), A(36), A(37), A(38),
				      kGainDevice, nullptr, nullptr, nullptr);
	const Words built = writtenSince(r, mark);
	testing::internal::CaptureStdout();
	s->mSetChannelMode(eAmpChannelMode_Masking);
	testing::internal::GetCapturedStdout();
	expectOwnWords(r, built, ampCases(*s), "AmpChannelSG");
	expectOwnReads(r, inputReads(*s), false, "AmpChannelSG");
	expectGainDevice(s->mSignalGain(), "AmpChannelSG");
}

TEST_F(ChannelStrips, AmpAnalogChannelG2TakesTheGainDeviceAfterTheInputAddresses)
{
	const auto mark = r.chip->mark();
	// Here the gain device comes before A(30), where AmpChannelSG has it after A(38). Giving the
	// arguments in the other strip's order would shift the nine amplifier addresses by one place,
	// and the rows of ampCases would no longer match.
	auto s = build29<AmpAnalogChannelG2>(kGainDevice, A(30), A(31), A(32), A(33), A(34), A(35),
					     A(36), A(37), A(38), nullptr, nullptr, nullptr);
	const Words built = writtenSince(r, mark);
	testing::internal::CaptureStdout();
	s->mSetChannelMode(eAmpChannelMode_Masking);
	testing::internal::GetCapturedStdout();
	expectOwnWords(r, built, ampCases(*s), "AmpAnalogChannelG2");
	expectOwnReads(r, inputReads(*s), false, "AmpAnalogChannelG2");
	expectGainDevice(s->mSignalGain(), "AmpAnalogChannelG2");

	// The capture opens just before the strip is destroyed, so the text compared comes from
	// destruction alone. The strip is gone after the reset, which is why this step has to stay
	// last.
	testing::internal::CaptureStdout();
	s.reset();
	EXPECT_EQ(testing::internal::GetCapturedStdout(), "decons\n");
}

// The mixer-family cases in an order where each mode change is a change.
std::vector<BlockCase> mixerCases(MixerInputChannel& s)
{
	// Uses the 7-stage parametric equaliser, as the plain InputChannel test does, and adds the
	// mode and phantom rows behind the shared ones.
	auto cases = inputCases(s, stages(A(8), 7));
	// Microphone mode is expected to touch just the pre-gain word at A(33). Phantom power comes
	// after it and claims that word again together with the mute at A(13), so A(13) and A(33) each
	// belong to more than one row.
	cases.push_back({"microphone mode (pre-gain)", [&] { s.mSetMode(MixerInputChannel::kModeMic); },
			 one(A(33))});
	// Phantom power switches behind the channel's mute.
	cases.push_back({"phantom power", [&] { s.mEnablePhantom(true); }, one(A(13)) + one(A(33))});
	return cases;
}

TEST_F(ChannelStrips, MixerInputChannel)
{
	const auto mark = r.chip->mark();
	auto s = build29<MixerInputChannel>(kSelectGpio, kPhantomGpio, kGainDevice, A(33));
	const Words built = writtenSince(r, mark);
	expectOwnWords(r, built, mixerCases(*s), "MixerInputChannel");
	expectOwnReads(r, inputReads(*s), false, "MixerInputChannel");
	// The line levels depend on the rows having run: microphone mode was the last mode set and
	// phantom power was switched on. The select line must read 0 in that state.
	EXPECT_EQ(r.lineFile(kSelectGpio, "value"), "0");
	EXPECT_EQ(r.lineFile(kPhantomGpio, "value"), "1");
	expectGainDevice(s->mSignalGain(), "MixerInputChannel");
}

TEST_F(ChannelStrips, PWInputChannel)
{
	const auto mark = r.chip->mark();
	auto s = build29<PWInputChannel>(kSelectGpio, kPhantomGpio, kGainDevice, A(33));
	const Words built = writtenSince(r, mark);
	expectOwnWords(r, built, mixerCases(*s), "PWInputChannel");
	expectOwnReads(r, inputReads(*s), false, "PWInputChannel");
	// Same table and same final mode as for MixerInputChannel, but here the select line must end
	// at 1. This is the one expectation that differs between the two tests.
	EXPECT_EQ(r.lineFile(kSelectGpio, "value"), "1");
	EXPECT_EQ(r.lineFile(kPhantomGpio, "value"), "1");
	expectGainDevice(s->mSignalGain(), "PWInputChannel");
}

TEST_F(ChannelStrips, MixerAESInputChannel)
{
	const auto mark = r.chip->mark();
	// The first four extra arguments match those of MixerInputChannel. The AES select line, the
	// input line and the address of a two-word block at A(36) follow them.
	auto s = build29<MixerAESInputChannel>(kSelectGpio, kPhantomGpio, kGainDevice, A(33),
					       kAESSelectGpio, kInputGpio, A(36));
	const Words built = writtenSince(r, mark);
	// mixerCases is not reused because a mode change on this strip writes three words, two from
	// A(36) and the pre-gain at A(33), where the plain mixer strip writes just the pre-gain.
	auto cases = inputCases(*s, stages(A(8), 7));
	// AES mode is set first so that the microphone row after it is a real change of mode. With the
	// two rows swapped, the strip would also end in AES mode and the line check below would look
	// at a different state.
	cases.push_back({"AES mode", [&] { s->mSetMode(MixerAESInputChannel::kModeAES); },
			 span(A(36), 2) + one(A(33))});
	cases.push_back({"microphone mode", [&] { s->mSetMode(MixerInputChannel::kModeMic); },
			 span(A(36), 2) + one(A(33))});
	cases.push_back({"phantom power", [&] { s->mEnablePhantom(true); }, one(A(13)) + one(A(33))});
	expectOwnWords(r, built, cases, "MixerAESInputChannel");
	expectOwnReads(r, inputReads(*s), false, "MixerAESInputChannel");
	// The last mode set was microphone, so the AES select line must be low again. A strip that
	// left it at 1 after the AES row would fail here.
	EXPECT_EQ(r.lineFile(kAESSelectGpio, "value"), "0");
	EXPECT_EQ(r.lineFile(kPhantomGpio, "value"), "1");
	expectGainDevice(s->mSignalGain(), "MixerAESInputChannel");
}

TEST_F(ChannelStrips, InputChannelZR)
{
	const auto mark = r.chip->mark();
	// This strip has its own address order. Flags and the blocks behind them alternate, so the
	// signal flag is at A(2) and its detector at A(3), the clip flag at A(4) and its detector at
	// A(5). The shared tables of the InputChannel family therefore cannot be used.
	auto s = std::make_unique<InputChannelZR>(A(1), A(2), A(3), A(4), A(5), A(6), A(7), A(8), A(9),
						  A(10), A(11), kGainDevice);
	const Words built = writtenSince(r, mark);
	// Where a block takes a single row here, the row has to run enough setters to write all its
	// words. The limiter row sets threshold, time constant and decay for that reason, and the
	// signal detector is reset before its threshold is set.
	const std::vector<BlockCase> cases = {
		{"volume", [&] { s->mVolume()->mSetVoume(-10); }, one(A(1))},
		{"signal detector", [&] { s->mSignalDetect()->mReset(), s->mSignalDetect()->mSetThreshold(-40); },
		 detectorWords(A(3))},
		{"clip-limit detector", {}, detectorWords(A(5))},
		{"limiter", [&] { s->mLimiter()->mSetThreshold(-3), s->mLimiter()->mSetRMSTC(100), s->mLimiter()->mSetDecay(10); },
		 limiterWords(A(7), A(8), true)},
		{"mute", [&] { s->mMute()->mSetMute(true); }, one(A(11))},
	};
	expectOwnWords(r, built, cases, "InputChannelZR");
	expectOwnReads(r,
		       {
			       {"signal present", A(2), [&] { return double(s->mSignalPresent()->mGetValue()); }, 0, 1},
			       {"clip", A(4), [&] { return double(s->mClip()->mGetValue()); }, 0, 1},
			       {"limiting", A(6), [&] { return double(s->mLimiter()->mGetLimiterActive()); }, 1, 0},
			       {"input level", A(9), [&] { return double(s->mLevelIn()->mGetValue()); }, 0, -144},
			       {"output level", A(10), [&] { return double(s->mLevelOut()->mGetValue()); }, 0, -144},
		       },
		       true, "InputChannelZR");
	expectGainDevice(s->mSignalGain1(), "InputChannelZR");
}

TEST_F(ChannelStrips, OutputChannel)
{
	const auto mark = r.chip->mark();
	auto s = std::make_unique<OutputChannel>(A(1), A(2), A(3), A(4), A(5), A(6), A(7), A(8), A(9));
	const Words built = writtenSince(r, mark);
	// The reset row has to stay last. Its words are also claimed by the volume, limiter and signal
	// detector rows above it, and the getter checks at the end of the test read the state it
	// leaves.
	const std::vector<BlockCase> cases = {
		{"volume", [&] { s->mVolume()->mSetVoume(-10); }, one(A(1))},
		{"limiter", [&] { s->mLimiter()->mSetThreshold(-3), s->mLimiter()->mSetRMSTC(100), s->mLimiter()->mSetDecay(10); },
		 limiterWords(A(6), A(7), false)},
		{"signal detector", [&] { s->mSignalDetect()->mSetThreshold(-40), s->mSignalDetect()->mSetTriggerTimeS(1); },
		 detectorWords(A(8))},
		{"clip-limit detector", {}, detectorWords(A(9))},
		// The reset leaves the clip-limit detector, flags and meter alone.
		{"reset", [&] { EXPECT_EQ(s->mChannelReset(), 0); },
		 one(A(1)) + limiterWords(A(6), A(7), false) + detectorWords(A(8)), false},
	};
	expectOwnWords(r, built, cases, "OutputChannel");
	expectOwnReads(r,
		       {
			       {"signal present", A(2), [&] { return double(s->mSignalPresent()->mGetValue()); }, 0, 1},
			       {"clip", A(3), [&] { return double(s->mClip()->mGetValue()); }, 0, 1},
			       {"limiting", A(4), [&] { return double(s->mLimiter()->mGetLimiterActive()); }, 1, 0},
			       {"level", A(5), [&] { return double(s->mLevel()->mGetValue()); }, 0, -144},
		       },
		       false, "OutputChannel");
	// The rows before the reset set the volume to -10, the detector threshold to -40 and the
	// limiter threshold to -3. Reading 0, -50 and 0 shows that the reset also renewed the values
	// the objects remember, not just the words on the chip.
	EXPECT_EQ(s->mVolume()->mGetVolume(), 0);
	EXPECT_EQ(s->mSignalDetect()->mGetThreshold(), -50);
	EXPECT_EQ(s->mLimiter()->mGetThreshold(), 0);
}

TEST_F(ChannelStrips, OutputChannelZR)
{
	const auto mark = r.chip->mark();
	// The high-pass takes A(12) to A(17) and the low-pass A(18) to A(23), six addresses each. The
	// clip and signal flags come after them at A(24) and A(25), with their detectors at A(26) and
	// A(27).
	auto s = std::make_unique<OutputChannelZR>(A(1), A(2), A(3), A(4), A(5), A(6), A(7), A(8), A(9),
						   A(10), A(11), A(12), A(13), A(14), A(15), A(16),
						   A(17), A(18), A(19), A(20), A(21), A(22), A(23),
						   A(24), A(25), A(26), A(27));
	const Words built = writtenSince(r, mark);
	const std::vector<BlockCase> cases = {
		{"volume", [&] { s->mVolume()->mSetVoume(-10); }, one(A(1))},
		{"parametric equaliser", [&] { s->mEqParametric()->mResetEQ(); }, stages(A(4), 7)},
		{"limiter", [&] { s->mLimiter()->mSetThreshold(-3), s->mLimiter()->mSetRMSTC(100), s->mLimiter()->mSetDecay(10); },
		 limiterWords(A(6), A(7), true)},
		{"mute", [&] { s->mMute()->mSetMute(true); }, one(A(8))},
		{"compressor curve", [&] { s->mCompressor()->mSetRatio(4.0f); }, curve(A(9), 34)},
		{"compressor timing",
		 [&] { s->mCompressor()->mSetAttackMS(10), s->mCompressor()->mSetHoldMS(10), s->mCompressor()->mSetDecayMS(100); },
		 span(A(10), 3)},
		{"high-pass crossover", [&] { s->mHP()->mSetEnable(true); },
		 crossover6(A(12), A(13), A(14), A(15), A(16), A(17))},
		{"low-pass crossover", [&] { s->mLP()->mSetEnable(true); },
		 crossover6(A(18), A(19), A(20), A(21), A(22), A(23))},
		{"clip-limit detector", {}, detectorWords(A(26))},
		{"signal detector", [&] { s->mSignalDetect()->mSetThreshold(-40), s->mSignalDetect()->mSetTriggerTimeS(1); },
		 detectorWords(A(27))},
	};
	expectOwnWords(r, built, cases, "OutputChannelZR");
	expectOwnReads(r,
		       {
			       {"input level", A(2), [&] { return double(s->mLevelIn()->mGetValue()); }, 0, -144},
			       {"level", A(3), [&] { return double(s->mLevel()->mGetValue()); }, 0, -144},
			       {"limiting", A(5), [&] { return double(s->mLimiter()->mGetLimiterActive()); }, 1, 0},
			       {"clip", A(24), [&] { return double(s->mClip()->mGetValue()); }, 0, 1},
			       {"signal present", A(25), [&] { return double(s->mSignalPresent()->mGetValue()); }, 0, 1},
		       },
		       true, "OutputChannelZR");
}

TEST_F(ChannelStrips, OutputChannelZRLowPassNeverWritesAHighPassStage)
{
	// The crossover addresses are packed 3 or 5 words apart instead of using A(). The high-pass
	// starts at 101, with its last stage at 122, and the low-pass starts at 127, with its last
	// stage at 148. A stage written at the wrong address or with too many words can then land in a
	// neighbour.
	auto s = std::make_unique<OutputChannelZR>(A(1), A(2), A(3), A(4), A(5), A(6), A(7), A(8), A(9),
						   A(10), A(11), 101, 106, 109, 114, 117, 122, 127,
						   132, 135, 140, 143, 148, A(24), A(25), A(26), A(27));
	const Words lowPass = crossover6(127, 132, 135, 140, 143, 148);
	auto mark = r.chip->mark();
	// Enable, frequency and filter type are all changed under one mark, so the comparison covers
	// the words of the three calls together. A single write outside the low-pass set makes it
	// fail.
	s->mLP()->mSetEnable(true);
	s->mLP()->mSetFrequency(1000.0f);
	s->mLP()->mSetFilterType(std::string("Butterworth_48DB"));
	EXPECT_EQ(writtenSince(r, mark), lowPass);
	// A new mark leaves the low-pass writes out, and the same exact comparison is made the other
	// way round for the high-pass.
	mark = r.chip->mark();
	s->mHP()->mSetEnable(true);
	EXPECT_EQ(writtenSince(r, mark), crossover6(101, 106, 109, 114, 117, 122));
}

// The models' tables give the low-pass no fifth and sixth stage of its own
// (0 there): it runs them on the two it shares with the high-pass, and
// nothing is built at 0.
TEST_F(ChannelStrips, OutputChannelZRWithoutOwnLowPassEndSharesTheHighPassPair)
{
	const auto mark = r.chip->mark();
	// Arguments 22 and 23, the low-pass's fifth and sixth stages, are 0. The high-pass still gets
	// its own pair at A(16) and A(17).
	auto s = std::make_unique<OutputChannelZR>(A(1), A(2), A(3), A(4), A(5), A(6), A(7), A(8), A(9),
						   A(10), A(11), A(12), A(13), A(14), A(15), A(16),
						   A(17), A(18), A(19), A(20), A(21), 0, 0, A(24), A(25),
						   A(26), A(27));
	// Checks construction by itself, before either crossover is enabled.
	EXPECT_FALSE(writtenSince(r, mark).count(0));
	// The low-pass must write its four own stages at A(18) to A(21) and then the shared A(16) and
	// A(17). Enabling the high-pass afterwards writes that pair again, so the crossover set last
	// decides what the shared stages hold.
	auto lp = r.chip->mark();
	s->mLP()->mSetEnable(true);
	EXPECT_EQ(writtenSince(r, lp), crossover6(A(18), A(19), A(20), A(21), A(16), A(17)));
	auto hp = r.chip->mark();
	s->mHP()->mSetEnable(true);
	EXPECT_EQ(writtenSince(r, hp), crossover6(A(12), A(13), A(14), A(15), A(16), A(17)));
}

TEST_F(ChannelStrips, ZR450PStrips)
{
	// Mark and built words are variables here because the test runs twice, once for the input
	// strip and once for the output strip.
	auto mark = r.chip->mark();
	auto in = std::make_unique<InputChannelZR450P>(A(1), A(2), A(3), A(4), A(5), A(6), A(7), A(8),
						       A(9), kGainDevice);
	Words built = writtenSince(r, mark);
	expectOwnWords(r, built,
		       {
			       {"volume", [&] { in->mVolume()->mSetVoume(-10); }, one(A(1))},
			       {"signal detector", [&] { in->mSignalDetect()->mSetThreshold(-40), in->mSignalDetect()->mSetTriggerTimeS(1); },
				detectorWords(A(3))},
			       {"limiter", [&] { in->mLimiter()->mSetThreshold(-3), in->mLimiter()->mSetRMSTC(100), in->mLimiter()->mSetDecay(10); },
				limiterWords(A(5), A(6), true)},
			       {"mute", [&] { in->mMute()->mSetMute(true); }, one(A(9))},
		       },
		       "InputChannelZR450P");
	expectOwnReads(r,
		       {
			       {"signal present", A(2), [&] { return double(in->mSignalPresent()->mGetValue()); }, 0, 1},
			       {"limiting", A(4), [&] { return double(in->mLimiter()->mGetLimiterActive()); }, 1, 0},
			       {"input level", A(7), [&] { return double(in->mLevelIn()->mGetValue()); }, 0, -144},
			       {"output level", A(8), [&] { return double(in->mLevelOut()->mGetValue()); }, 0, -144},
		       },
		       true, "InputChannelZR450P");
	expectGainDevice(in->mSignalGain1(), "InputChannelZR450P");

	// The output strip reuses addresses from A(1) upwards while the input strip still exists. The
	// new mark keeps the input strip's writes out, and no setter of the input strip may run from
	// here on.
	mark = r.chip->mark();
	auto out = std::make_unique<OutputChannelZR450P>(A(1), A(2), A(3), A(4), A(5), A(6), A(7), A(8),
							 A(9), A(10), A(11), A(12), A(13), A(14),
							 A(15), A(16), A(17), A(18), A(19));
	built = writtenSince(r, mark);
	expectOwnWords(r, built,
		       {
			       {"volume", [&] { out->mVolume()->mSetVoume(-10); }, one(A(1))},
			       {"signal detector", [&] { out->mSignalDetect()->mSetThreshold(-40), out->mSignalDetect()->mSetTriggerTimeS(1); },
				detectorWords(A(3))},
			       {"high-pass crossover", [&] { out->mHP()->mSetEnable(true); },
				crossover6(A(4), A(5), A(6), A(7), A(8), A(9))},
			       {"low-pass crossover", [&] { out->mLP()->mSetEnable(true); },
				crossover6(A(10), A(11), A(12), A(13), A(14), A(15))},
			       {"parametric equaliser", [&] { out->mEqParametric()->mResetEQ(); }, stages(A(16), 5)},
			       {"mute", [&] { out->mMute()->mSetMute(true); }, one(A(17))},
		       },
		       "OutputChannelZR450P");
	expectOwnReads(r,
		       {
			       {"signal present", A(2), [&] { return double(out->mSignalPresent()->mGetValue()); }, 0, 1},
			       {"input level", A(18), [&] { return double(out->mLevelIn()->mGetValue()); }, 0, -144},
			       {"output level", A(19), [&] { return double(out->mLevelOut()->mGetValue()); }, 0, -144},
		       },
		       true, "OutputChannelZR450P");
}

TEST_F(ChannelStrips, OBX7Strips)
{
	// These strips give each crossover four addresses instead of six, so crossover4 describes
	// them. In the input strip the high-pass has A(4) to A(7) and the low-pass A(8) to A(11).
	auto mark = r.chip->mark();
	auto in = std::make_unique<InputChannelOBX7>(A(1), A(2), A(3), A(4), A(5), A(6), A(7), A(8),
						     A(9), A(10), A(11), A(12), A(13));
	Words built = writtenSince(r, mark);
	expectOwnWords(r, built,
		       {
			       {"volume", [&] { in->mVolume()->mSetVoume(-10); }, one(A(1))},
			       {"noise gate curve", [&] { in->mNoiseGate()->mSetThreshold(-60.0f); }, curve(A(2), 34)},
			       {"noise gate timing",
				[&] {
					in->mNoiseGate()->mSetAttackMS(10.0f);
					in->mNoiseGate()->mSetHoldMS(10.0f);
					in->mNoiseGate()->mSetDecayMS(100.0f);
				},
				span(A(3), 3)},
			       {"high-pass crossover", [&] { in->mHP()->mSetEnable(true); },
				crossover4(A(4), A(5), A(6), A(7))},
			       {"low-pass crossover", [&] { in->mLP()->mSetEnable(true); },
				crossover4(A(8), A(9), A(10), A(11))},
		       },
		       "InputChannelOBX7");
	expectOwnReads(r,
		       {
			       {"input level", A(12), [&] { return double(in->mLevelIn()->mGetValue()); }, 0, -144},
			       {"output level", A(13), [&] { return double(in->mLevelOut()->mGetValue()); }, 0, -144},
		       },
		       true, "InputChannelOBX7");

	mark = r.chip->mark();
	auto out = std::make_unique<OutputChannelOBX7>(A(1), A(2), A(3), A(4), A(5), A(6), A(7), A(8),
						       A(9), A(10), A(11));
	built = writtenSince(r, mark);
	expectOwnWords(r, built,
		       {
			       {"volume", [&] { out->mVolume()->mSetVoume(-10); }, one(A(1))},
			       {"high-pass crossover", [&] { out->mHP()->mSetEnable(true); },
				crossover4(A(2), A(3), A(4), A(5))},
			       {"low-pass crossover", [&] { out->mLP()->mSetEnable(true); },
				crossover4(A(6), A(7), A(8), A(9))},
		       },
		       "OutputChannelOBX7");
	expectOwnReads(r,
		       {
			       {"input level", A(10), [&] { return double(out->mLevelIn()->mGetValue()); }, 0, -144},
			       {"output level", A(11), [&] { return double(out->mLevelOut()->mGetValue()); }, 0, -144},
		       },
		       true, "OutputChannelOBX7");
}

TEST_F(ChannelStrips, InputChannelRKT07OnBothChipTypes)
{
	// Both passes use the same addresses. Words from the first pass remain on the chip during the
	// second, so the checks that use the pass's own mark are what separate the two strips.
	for (bool is1701 : {false, true}) {
		const std::string strip = is1701 ? "InputChannelRKT07 (1701)" : "InputChannelRKT07";
		const auto mark = r.chip->mark();
		auto s = std::make_unique<InputChannelRKT07>(A(1), A(2), A(3), A(4), A(5), A(6), A(7), A(8),
							     A(9), A(10), is1701);
		const Words built = writtenSince(r, mark);
		// ElementsAre with one value demands a single write since the mark, so construction must
		// set this gain once, to 0 dB. The second volume has no setter in the table, which makes
		// this the check of its value. The talkback threshold at A(10) starts at -53. Both checks
		// must run before expectOwnWords, whose talkback row writes A(10) again.
		EXPECT_THAT(r.wordsAt(A(2), mark), ::testing::ElementsAre(gainWord(0, is1701))) << strip;
		EXPECT_THAT(r.wordsAt(A(10), mark), ::testing::ElementsAre(gainWord(-53, is1701))) << strip;
		expectOwnWords(r, built,
			       {
				       {"volume", [&] { s->mVolume()->mSetVoume(-10); }, one(A(1))},
				       {"second volume", {}, one(A(2))},
				       {"talkback threshold", [&] { s->mTalkbackThreshold()->mSetVoume(-40); }, one(A(10))},
				       {"mute", [&] { s->mMute()->mSetMute(true); }, one(A(3))},
				       {"meter hold", [&] { EXPECT_EQ(s->mPeakEnvelopeArraySetHoldMS(100), 0); },
					one(A(6)) + one(A(7)) + one(A(8)) + one(A(9)), false},
				       {"meter decay", [&] { EXPECT_EQ(s->mPeakEnvelopeArraySetDecayKPS(200), 0); },
					one(A(6) + 1) + one(A(7) + 1) + one(A(8) + 1) + one(A(9) + 1), false},
			       },
			       strip);
		// Goes beyond the address and checks the content: the volume row set -10, no later row
		// claims A(1), and the word must be that gain in the chip type's own format.
		EXPECT_EQ(r.chip->word(A(1)), gainWord(-10, is1701)) << strip;
		expectOwnReads(r,
			       {
				       {"input level", A(4), [&] { return double(s->mLevelIn()->mGetValue()); }, 0, -144},
				       {"output level", A(5), [&] { return double(s->mLevelOut()->mGetValue()); }, 0, -144},
			       },
			       is1701, strip);
		EXPECT_EQ(s->mGetName(), "Input");
		EXPECT_EQ(s->mGetColor(), "#FFFFFF");
	}
}

TEST_F(ChannelStrips, M730V2Strips)
{
	auto mark = r.chip->mark();
	auto in = std::make_unique<InputChannelM730V2>(A(1), A(2), A(3), A(4), A(5), A(6), A(7), A(8));
	Words built = writtenSince(r, mark);
	// The talkback threshold is at A(2) in this strip and again starts at -53, written once. The
	// check runs before the table because a row there sets it to -40.
	EXPECT_THAT(r.wordsAt(A(2), mark), ::testing::ElementsAre(gainWord(-53, true)));
	expectOwnWords(r, built,
		       {
			       {"volume", [&] { in->mVolume()->mSetVoume(-10); }, one(A(1))},
			       {"talkback threshold", [&] { in->mTalkbackThreshold()->mSetVoume(-40); }, one(A(2))},
			       {"meter hold", [&] { in->mPeakEnvelopeArraySetHoldMS(100); },
				one(A(5)) + one(A(6)) + one(A(7)) + one(A(8)), false},
			       {"meter decay", [&] { in->mPeakEnvelopeArraySetDecayKPS(200); },
				one(A(5) + 1) + one(A(6) + 1) + one(A(7) + 1) + one(A(8) + 1), false},
		       },
		       "InputChannelM730V2");
	expectOwnReads(r,
		       {
			       {"input level", A(3), [&] { return double(in->mLevelIn()->mGetValue()); }, 0, -144},
			       {"output level", A(4), [&] { return double(in->mLevelOut()->mGetValue()); }, 0, -144},
		       },
		       true, "InputChannelM730V2");

	mark = r.chip->mark();
	// The two level addresses sit between the equaliser blocks: the four stages start at A(2), the
	// meters read A(3) and A(4), and the high shelf is at A(5).
	auto out = std::make_unique<OutputChannelM730V2>(A(1), A(2), A(3), A(4), A(5));
	built = writtenSince(r, mark);
	expectOwnWords(r, built,
		       {
			       {"volume", [&] { out->mVolume()->mSetVoume(-10); }, one(A(1))},
			       {"equaliser stages", [&] { out->mEqVector()->mResetEQ(); }, stages(A(2), 4)},
			       {"high shelf", [&] { out->mHighShelf()->mEnable(true); }, stage(A(5))},
		       },
		       "OutputChannelM730V2");
	expectOwnReads(r,
		       {
			       {"input level", A(3), [&] { return double(out->mLevelIn()->mGetValue()); }, 0, -144},
			       {"output level", A(4), [&] { return double(out->mLevelOut()->mGetValue()); }, 0, -144},
		       },
		       true, "OutputChannelM730V2");
}

// The four meters share one hold time and decay rate: sets go to all of
// them, gets report the first, and a refused value changes nothing.
template <class Strip>
void expectMeterList(ChipRoot& r, Strip& s, std::initializer_list<uint16_t> meters, const std::string& strip)
{
	// The setters return 0 when a value is accepted. 500 and 300 also serve as the known state
	// that the refused values further down must leave in place.
	EXPECT_EQ(s.mPeakEnvelopeArraySetHoldMS(500), 0) << strip;
	EXPECT_EQ(s.mPeakEnvelopeArrayGetHoldMS(), 500) << strip;
	EXPECT_EQ(s.mPeakEnvelopeArraySetDecayKPS(300), 0) << strip;
	EXPECT_EQ(s.mPeakEnvelopeArrayGetDecayKPS(), 300) << strip;
	// Each meter keeps its hold at its own address and its decay one word above. 500 ms gives
	// 24000, which is 48 counts a millisecond. Checking all the meters matters because the getters
	// report one of them and would not reveal another that was missed.
	for (uint16_t m : meters) {
		EXPECT_EQ(r.chip->word(m), 24000u) << strip << " meter " << m;
		EXPECT_EQ(r.chip->word(m + 1), 546u) << strip << " meter " << m;
	}
	// Marked after the accepted values were written, so the empty log at the end speaks for the
	// two refused calls alone.
	const auto mark = r.chip->mark();
	// 3000 ms and a decay of 1001 are out of range and must return 2. The getters must still give
	// 500 and 300, so a refused value may not be remembered even if it is kept off the chip.
	EXPECT_EQ(s.mPeakEnvelopeArraySetHoldMS(3000), 2) << strip;
	EXPECT_EQ(s.mPeakEnvelopeArrayGetHoldMS(), 500) << strip;
	EXPECT_EQ(s.mPeakEnvelopeArraySetDecayKPS(1001), 2) << strip;
	EXPECT_EQ(s.mPeakEnvelopeArrayGetDecayKPS(), 300) << strip;
	EXPECT_TRUE(r.chip->writesSince(mark).empty()) << strip;
}

TEST_F(ChannelStrips, PeakMeterListsShareOneSetting)
{
	// Both strips live until the end of the test, so they get separate address ranges, A(1) to
	// A(10) and A(11) to A(18). The meter addresses passed to the helper are the last four before
	// the talkback threshold here and the last four arguments in the second strip.
	InputChannelRKT07 rkt(A(1), A(2), A(3), A(4), A(5), A(6), A(7), A(8), A(9), A(10), true);
	expectMeterList(r, rkt, {A(6), A(7), A(8), A(9)}, "InputChannelRKT07");
	InputChannelM730V2 m730(A(11), A(12), A(13), A(14), A(15), A(16), A(17), A(18));
	expectMeterList(r, m730, {A(15), A(16), A(17), A(18)}, "InputChannelM730V2");
}

TEST_F(ChannelStrips, CallBoxPlotIsFlatWhileItsCrossoversAreOff)
{
	InputChannelOBX7 s(A(1), A(2), A(3), A(4), A(5), A(6), A(7), A(8), A(9), A(10), A(11), A(12),
			   A(13));
	const auto plot = s.mGetPlot(5);
	// This has to be fatal, because front() on an empty plot is undefined behaviour.
	ASSERT_EQ(plot.size(), 5u);
	EXPECT_FLOAT_EQ(plot.front().first, 20.0f);
	// No crossover has been enabled on this strip, so each of the five points must be within
	// 0.0001 dB of zero. A failure prints the frequency concerned.
	for (const auto& [hz, dB] : plot)
		EXPECT_NEAR(dB, 0.0f, 1e-4) << hz;
}

TEST_F(ChannelStrips, NamesAndColoursAreTheStripsOwn)
{
	OutputChannel out(A(1), A(2), A(3), A(4), A(5), A(6), A(7), A(8), A(9));
	InputChannelZR zr(A(11), A(12), A(13), A(14), A(15), A(16), A(17), A(18), A(19), A(20), A(21),
			  kGainDevice);
	EXPECT_EQ(out.mGetName(), "Default");
	EXPECT_EQ(out.mGetColor(), "Default");
	EXPECT_EQ(out.mSetName("Zone 1"), 0);
	EXPECT_EQ(out.mSetColor("#00FF00"), 0);
	EXPECT_EQ(out.mGetName(), "Zone 1");
	EXPECT_EQ(out.mGetColor(), "#00FF00");
	// Read after the other strip was renamed and recoloured. A name stored in common between
	// strips would show up here as "Zone 1" instead of the default.
	EXPECT_EQ(zr.mGetName(), "Default");
	EXPECT_EQ(zr.mSetName("Mic"), 0);
	EXPECT_EQ(zr.mGetName(), "Mic");
	// Setting the name must leave the colour alone, so this strip still reports the default colour
	// after becoming "Mic".
	EXPECT_EQ(zr.mGetColor(), "Default");
}

}  // namespace
