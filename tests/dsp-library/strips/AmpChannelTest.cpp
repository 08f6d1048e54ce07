// Amplifier channel rules: reset values, the network switch positions of
// mode and phase, the ENPN switch and which changes drop the loudspeaker
// preset name.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "ChipRoot.h"
#include "StripWords.h"
#include "zeltadsp/AmpAnalogChannelG1.h"
#include "zeltadsp/AmpAnalogChannelG2.h"
#include "zeltadsp/AmpChannel.h"
#include "zeltadsp/AmpChannelSG.h"

#include <functional>
#include <memory>

using ::testing::ElementsAre;

namespace {

constexpr uint8_t kGainDevice = 3;
// A(i) is the address passed as constructor argument i; all channels in these tests are built on
// the same addresses.
const uint16_t kVolume = A(1);
const uint16_t kENPN = A(36);
const uint16_t kNetwork = A(37);

// An amplifier channel whose preset name a test can set, as applying a
// preset would.
class NamedAmpChannel : public AmpChannel {
public:
	using AmpChannel::AmpChannel;
	// Sets the field directly, so the tests need no preset list, and no setting changes along with
	// the name.
	void name(const std::string& preset) { _PresetName = preset; }
};

// Fits the variants that take 38 addresses and three pointers. The two with a gain device have
// another argument order and are built by hand below.
template <class T>
std::unique_ptr<T> buildAmp()
{
	return std::make_unique<T>(A(1), A(2), A(3), A(4), A(5), A(6), A(7), A(8), A(9), A(10), A(11),
				   A(12), A(13), A(14), A(15), A(16), A(17), A(18), A(19), A(20),
				   A(21), A(22), A(23), A(24), A(25), A(26), A(27), A(28), A(29),
				   A(30), A(31), A(32), A(33), A(34), A(35), A(36), A(37), A(38),
				   nullptr, nullptr, nullptr);
}

class AmpChannelRules : public ::testing::Test {
protected:
	AmpChannelRules()
	{
		r.root.write("/sys/bus/iio/devices/iio:device3/out_resistance0_raw", "");
		s = buildAmp<NamedAmpChannel>();
	}
	~AmpChannelRules() override { s.reset(); }

	// The position the chip holds for a switch of positions + 1 words;
	// -1 when not exactly one word is 1.0.
	int position(uint16_t address, int positions) const
	{
		// Two words at 1.0, or any word that is neither 0 nor 1.0, give -1, so a half-finished
		// switch move cannot pass for a position.
		int found = -1;
		for (int n = 0; n < positions; n++) {
			const uint32_t w = r.chip->word(static_cast<uint16_t>(address + n));
			if (w == zeltadsp::kOne824) {
				if (found >= 0)
					return -1;
				found = n;
			} else if (w != 0) {
				return -1;
			}
		}
		return found;
	}
	int network() const { return position(kNetwork, 4); }

	// Selecting masking mode prints a line. It is captured here to keep the test output quiet, and
	// handed over when the caller wants to check it.
	uint8_t setMode(eAmpChannelMode mode, std::string* printed = nullptr)
	{
		testing::internal::CaptureStdout();
		const uint8_t result = s->mSetChannelMode(mode);
		const std::string out = testing::internal::GetCapturedStdout();
		if (printed)
			*printed = out;
		return result;
	}

	// Declared before the channel so that it is destroyed after it; the channel never outlives its
	// simulated chip.
	ChipRoot r;
	std::unique_ptr<NamedAmpChannel> s;
};

// Every amplifier variant starts the same way.
TEST_F(AmpChannelRules, NewChannelsOfEveryVariantStartAlike)
{
	using Maker = std::function<std::unique_ptr<AmpChannel>()>;
	const std::pair<const char*, Maker> variants[] = {
		{"AmpChannel", [] { return buildAmp<AmpChannel>(); }},
		{"AmpAnalogChannelG1", [] { return buildAmp<AmpAnalogChannelG1>(); }},
		{"AmpChannelSG",
		 [] {
			 // This variant takes the gain device after the last address.
			 return std::make_unique<AmpChannelSG>(
				 A(1), A(2), A(3), A(4), A(5), A(6), A(7), A(8), A(9), A(10), A(11), A(12),
				 A(13), A(14), A(15), A(16), A(17), A(18), A(19), A(20), A(21), A(22), A(23),
				 A(24), A(25), A(26), A(27), A(28), A(29), A(30), A(31), A(32), A(33), A(34),
				 A(35), A(36), A(37), A(38), kGainDevice, nullptr, nullptr, nullptr);
		 }},
		{"AmpAnalogChannelG2",
		 [] {
			 // Here the gain device sits between addresses 29 and 30. It is an integer like its
			 // neighbours, so a misplaced argument would still compile.
			 return std::make_unique<AmpAnalogChannelG2>(
				 A(1), A(2), A(3), A(4), A(5), A(6), A(7), A(8), A(9), A(10), A(11), A(12),
				 A(13), A(14), A(15), A(16), A(17), A(18), A(19), A(20), A(21), A(22), A(23),
				 A(24), A(25), A(26), A(27), A(28), A(29), kGainDevice, A(30), A(31), A(32),
				 A(33), A(34), A(35), A(36), A(37), A(38), nullptr, nullptr, nullptr);
		 }},
	};
	for (const auto& [name, make] : variants) {
		testing::internal::CaptureStdout();
		// The fixture's own channel and every earlier variant used these addresses too, so the
		// switch positions checked below are those written by the latest construction.
		auto c = make();
		EXPECT_FALSE(c->mGetSWPosNet()) << name;
		EXPECT_FALSE(c->mGetENPN()) << name;
		EXPECT_EQ(c->mGetChannelMode(), eAmpChannelMode_Normal) << name;
		EXPECT_EQ(c->mGetChannelPhase(), eAmpChannelPhase_0) << name;
		EXPECT_EQ(c->mGetChannelMakskingPreset(), eMaskingPreset_None) << name;
		EXPECT_EQ(c->mGetModeString(), "AMP") << name;
		EXPECT_EQ(c->mGetModeList(), "AMP,MASKING") << name;
		EXPECT_EQ(c->mGetPresetName(), "") << name;
		EXPECT_EQ(c->mGetName(), "Default") << name;
		EXPECT_EQ(c->mGetColor(), "Default") << name;
		EXPECT_EQ(c->mPresetList(), nullptr) << name;
		EXPECT_EQ(position(kENPN, 2), 0) << name;
		EXPECT_EQ(position(kNetwork, 4), 0) << name;
		// Both limiters start at -6 dB with their own timing.
		EXPECT_FLOAT_EQ(c->mRMSLimiter()->mGetThreshold(), -6.0f) << name;
		EXPECT_FLOAT_EQ(c->mRMSLimiter()->mGetAttackMS(), 500.0f) << name;
		EXPECT_FLOAT_EQ(c->mRMSLimiter()->mGetDecayMS(), 2000.0f) << name;
		EXPECT_FLOAT_EQ(c->mPeakLimiter()->mGetAttackMS(), 1.0f) << name;
		EXPECT_FLOAT_EQ(c->mPeakLimiter()->mGetDecayMS(), 100.0f) << name;
		EXPECT_EQ(c->mDelay()->mGetDelayMaxSamples(), 1440) << name;
		// Destroyed while stdout is still captured, and before the next variant is built on the
		// same addresses.
		c.reset();
		testing::internal::GetCapturedStdout();
	}
}

TEST_F(AmpChannelRules, ResetReturnsTheChannelToItsDefaultsButKeepsTheSwitches)
{
	// The mode comes first because changing it resets the channel and would undo any setting made
	// before it.
	setMode(eAmpChannelMode_Masking);
	s->mSetChannelPhase(eAmpChannelPhase_90);
	s->mEnPN(true);
	s->name("Speaker");
	s->mSetName("Lobby");
	s->mVolume()->mSetVoume(-10);
	s->mMute()->mSetMute(true);
	s->mSignalDetect()->mSetThreshold(-30);
	s->mEQGraphic()->mChannel1000Hz()->mSetBoost(6);
	s->mEqParametric()->mStage2()->mSetBoost(-6);
	s->mLimiter()->mSetThreshold(-10);
	s->mCompressor()->mSetEnable(true);
	s->mCompressor()->mSetRatio(4);
	s->mNoiseGate()->mSetThreshold(-40);
	s->mNoiseGate()->mSetEnable(false);
	s->mHP()->mSetFilterType(std::string("Bessel_24DB"));
	s->mHP()->mSetFrequency(200);
	s->mHP()->mSetEnable(true);
	s->mLP()->mSetFrequency(5000);
	s->mLP()->mSetEnable(true);
	s->mPhaseInvert()->mSetInvert(true);
	s->mDelay()->mSetDelaySamples(480);
	s->mRMSLimiter()->mSetThreshold(-12);
	s->mPeakLimiter()->mSetAttackMS(20);

	// From here on the expected values are those of a reset, which are not in every case those of
	// a new channel.
	EXPECT_EQ(s->mChannelReset(), 0);

	EXPECT_EQ(s->mVolume()->mGetVolume(), 0);
	EXPECT_FALSE(s->mMute()->mGetMute());
	EXPECT_EQ(s->mSignalDetect()->mGetThreshold(), -50);
	EXPECT_EQ(s->mSignalDetect()->mGetTriggerTimeS(), 2);
	EXPECT_FLOAT_EQ(s->mEQGraphic()->mChannel1000Hz()->mGetBoost(), 0.0f);
	EXPECT_FLOAT_EQ(s->mEqParametric()->mStage2()->mGetBoost(), 0.0f);
	EXPECT_FLOAT_EQ(s->mEqParametric()->mStage2()->mGetFrequency(), 100.0f);
	EXPECT_EQ(s->mLimiter()->mGetThreshold(), 0);
	EXPECT_EQ(s->mLimiter()->mGetDecay(), 12);
	EXPECT_EQ(s->mLimiter()->mGetRMSTC(), 50);
	EXPECT_FALSE(s->mCompressor()->mGetEnabled());
	EXPECT_FLOAT_EQ(s->mCompressor()->mGetRatio(), 1.0f);
	// An amplifier channel keeps its noise gate working at -70 dB.
	EXPECT_TRUE(s->mNoiseGate()->mGetEnabled());
	EXPECT_FLOAT_EQ(s->mNoiseGate()->mGetThreshold(), -70.0f);
	EXPECT_FALSE(s->mHP()->mGetEnable());
	EXPECT_FLOAT_EQ(s->mHP()->mGetFrequency(), 20.0f);
	EXPECT_EQ(s->mHP()->mGetFilterTypeString(), "Linkwitz_Riley_12DB");
	EXPECT_FALSE(s->mLP()->mGetEnable());
	EXPECT_FLOAT_EQ(s->mLP()->mGetFrequency(), 20000.0f);
	EXPECT_FALSE(s->mPhaseInvert()->mGetInvert());
	EXPECT_EQ(s->mDelay()->mGetDelaySamples(), 0);
	// A new channel starts this limiter at -6 dB; a reset opens it to its highest threshold.
	EXPECT_FLOAT_EQ(s->mRMSLimiter()->mGetThreshold(), s->mRMSLimiter()->mGetMaxThreshold());
	// The peak limiter's attack also differs from the 1 ms of a new channel.
	EXPECT_FLOAT_EQ(s->mPeakLimiter()->mGetAttackMS(), 73.0f);
	EXPECT_EQ(s->mGetPresetName(), "");
	EXPECT_EQ(s->mGetModeString(), "AMP");
	EXPECT_EQ(s->mGetChannelMode(), eAmpChannelMode_Normal);
	EXPECT_EQ(s->mGetChannelPhase(), eAmpChannelPhase_0);
	EXPECT_EQ(s->mGetChannelMakskingPreset(), eMaskingPreset_None);
	// Name, colour and both switches stay.
	EXPECT_EQ(s->mGetName(), "Lobby");
	EXPECT_TRUE(s->mGetENPN());
	EXPECT_EQ(position(kENPN, 2), 1);
	// Masking with 90 degrees had selected position 3. The reset sets mode and phase back but does
	// not move the switch, so until the next mode change the chip's position and the reported mode
	// disagree.
	EXPECT_EQ(network(), 3);
}

// One step of a sequence run on the same channel, so each case starts from the state its
// predecessor left.
struct ModeCase {
	eAmpChannelMode mode;
	uint8_t result;
	int network;
	const char* modeText;
	const char* printed;
};

TEST_F(AmpChannelRules, ModeSelectsTheNetworkSwitchAfterAReset)
{
	// Masking selects position 2 and both other modes select 1. Masking comes twice so that it is
	// also entered from position 1 and not only from the initial 0.
	const ModeCase cases[] = {
		{eAmpChannelMode_Masking, 0, 2, "MASKING", "Masking\n"},
		{eAmpChannelMode_Normal, 0, 1, "AMP", ""},
		{eAmpChannelMode_MaskingPhase90, 0, 1, "AMP", ""},
		{eAmpChannelMode_Masking, 0, 2, "MASKING", "Masking\n"},
	};
	for (const auto& c : cases) {
		// Moves the volume off its default so that the reset inside the mode change has something
		// to undo.
		s->mVolume()->mSetVoume(-10);
		const auto mark = r.chip->mark();
		std::string printed;
		EXPECT_EQ(setMode(c.mode, &printed), c.result) << c.mode;
		EXPECT_EQ(printed, c.printed) << c.mode;
		EXPECT_EQ(s->mGetChannelMode(), c.mode);
		EXPECT_EQ(s->mGetModeString(), c.modeText) << c.mode;
		EXPECT_EQ(network(), c.network) << c.mode;
		// True for any selected mode, since positions 1 and 2 both differ from the initial 0.
		EXPECT_TRUE(s->mGetSWPosNet()) << c.mode;
		// The reset comes first: the volume is back at 0 dB before the
		// switch moves.
		const auto writes = r.chip->writesSince(mark);
		// The size stands for "not found". A volume that was never written therefore fails the
		// comparison below; a switch that was never written is caught by the position check above.
		size_t volumeAt = writes.size(), switchAt = writes.size();
		for (size_t i = 0; i < writes.size(); i++) {
			if (writes[i].address == kVolume && volumeAt == writes.size())
				volumeAt = i;
			if (writes[i].address == kNetwork && switchAt == writes.size())
				switchAt = i;
		}
		EXPECT_LT(volumeAt, switchAt) << c.mode;
		EXPECT_EQ(r.chip->word(kVolume), gainWord(0, false)) << c.mode;
		EXPECT_TRUE(s->mNoiseGate()->mGetEnabled()) << c.mode;
		EXPECT_FLOAT_EQ(s->mNoiseGate()->mGetThreshold(), -70.0f) << c.mode;
	}

	// Out of range: no reset, no switch write.
	s->mVolume()->mSetVoume(-10);
	const auto mark = r.chip->mark();
	EXPECT_EQ(setMode(eAmpChannelMode_MAX), 2);
	EXPECT_TRUE(r.chip->writesSince(mark).empty());
	EXPECT_EQ(s->mVolume()->mGetVolume(), -10);
	// The refused value leaves the mode of the last case in place.
	EXPECT_EQ(s->mGetChannelMode(), eAmpChannelMode_Masking);
}

TEST_F(AmpChannelRules, PhaseMovesTheSwitchOnlyInMaskingMode)
{
	setMode(eAmpChannelMode_Normal);
	auto mark = r.chip->mark();
	// Outside masking mode the phase is stored and reported, but nothing reaches the chip.
	EXPECT_EQ(s->mSetChannelPhase(eAmpChannelPhase_90), 0);
	EXPECT_EQ(s->mGetChannelPhase(), eAmpChannelPhase_90);
	EXPECT_TRUE(r.chip->writesSince(mark).empty());
	EXPECT_EQ(network(), 1);

	// A mode change drops the phase again.
	setMode(eAmpChannelMode_Masking);
	EXPECT_EQ(s->mGetChannelPhase(), eAmpChannelPhase_0);
	EXPECT_EQ(network(), 2);

	// Within masking mode, position 2 stands for 0 degrees and 3 for 90. The sequence covers moves
	// in both directions.
	const std::pair<eAmpChannelPhase, int> phases[] = {
		{eAmpChannelPhase_90, 3}, {eAmpChannelPhase_0, 2}, {eAmpChannelPhase_90, 3}};
	for (const auto& [phase, pos] : phases) {
		mark = r.chip->mark();
		EXPECT_EQ(s->mSetChannelPhase(phase), 0);
		EXPECT_EQ(s->mGetChannelPhase(), phase);
		EXPECT_EQ(network(), pos);
		// Every move writes all four words of the switch, not only the two that change.
		EXPECT_EQ(writtenSince(r, mark), span(kNetwork, 4));
	}

	mark = r.chip->mark();
	EXPECT_EQ(s->mSetChannelPhase(eAmpChannelPhase_MAX), 2);
	// The refused value leaves the phase at the last accepted one.
	EXPECT_EQ(s->mGetChannelPhase(), eAmpChannelPhase_90);
	EXPECT_TRUE(r.chip->writesSince(mark).empty());

	// The phase plays no part outside plain masking mode.
	setMode(eAmpChannelMode_MaskingPhase90);
	// The call still succeeds although the switch stays where the mode put it.
	EXPECT_EQ(s->mSetChannelPhase(eAmpChannelPhase_90), 0);
	EXPECT_EQ(network(), 1);
}

TEST_F(AmpChannelRules, EnpnIsTheStoredPositionAndNetworkIsReadFromTheChip)
{
	// mEnPN stores the position, and mGetENPN answers from that stored value without reading the
	// chip.
	EXPECT_EQ(s->mEnPN(true), 0);
	EXPECT_TRUE(s->mGetENPN());
	EXPECT_EQ(position(kENPN, 2), 1);
	EXPECT_EQ(s->mChannelReset(), 0);
	EXPECT_TRUE(s->mGetENPN());
	EXPECT_EQ(s->mEnPN(false), 0);
	EXPECT_FALSE(s->mGetENPN());
	EXPECT_EQ(position(kENPN, 2), 0);

	// A failed switch write is not passed on.
	r.chip->failNext(zeltadsp::DspRequest::WriteParam, 2);
	EXPECT_EQ(s->mEnPN(true), 0);
	// The switch has two words and both writes were made to fail, yet the getter reports the
	// requested position. Callers cannot learn from it whether the chip followed.
	EXPECT_TRUE(s->mGetENPN());

	setMode(eAmpChannelMode_Normal);
	EXPECT_TRUE(s->mGetSWPosNet());
	// What the chip holds counts, not what was last selected.
	r.chip->setWord(kNetwork + 1, 0);
	// Normal mode had put the 1.0 in word 1. With that word cleared no position is selected, and
	// the getter reads false although the mode is unchanged.
	EXPECT_FALSE(s->mGetSWPosNet());
}

// One change to a channel and whether it must drop the preset name.
struct NameCase {
	const char* what;
	std::function<void(AmpChannel&)> change;
	bool clears;
};

TEST_F(AmpChannelRules, ChangesOfPresetSettingsDropThePresetName)
{
	// The filters, the parametric equaliser and the RMS and peak limiters drop the name. The
	// graphic equaliser and the ordinary limiter do not, although they sound much alike.
	const NameCase cases[] = {
		{"low-pass frequency", [](AmpChannel& c) { c.mLP()->mSetFrequency(8000); }, true},
		{"low-pass enable", [](AmpChannel& c) { c.mLP()->mSetEnable(true); }, true},
		{"high-pass type", [](AmpChannel& c) { c.mHP()->mSetFilterType(std::string("Bessel_12DB")); }, true},
		{"high-pass frequency", [](AmpChannel& c) { c.mHP()->mSetFrequency(80); }, true},
		{"equaliser stage 1", [](AmpChannel& c) { c.mEqParametric()->mStage1()->mSetBoost(3); }, true},
		{"equaliser stage 3", [](AmpChannel& c) { c.mEqParametric()->mStage3()->mSetFrequency(500); }, true},
		{"equaliser stage 7", [](AmpChannel& c) { c.mEqParametric()->mStage7()->mSetQ(2); }, true},
		{"RMS limiter threshold", [](AmpChannel& c) { c.mRMSLimiter()->mSetThreshold(-3); }, true},
		{"peak limiter attack", [](AmpChannel& c) { c.mPeakLimiter()->mSetAttackMS(5); }, true},
		{"clear", [](AmpChannel& c) { EXPECT_EQ(c.mClearPresetName(), 0); }, true},
		{"volume", [](AmpChannel& c) { c.mVolume()->mSetVoume(-20); }, false},
		{"compressor", [](AmpChannel& c) { c.mCompressor()->mSetRatio(3); }, false},
		{"noise gate", [](AmpChannel& c) { c.mNoiseGate()->mSetThreshold(-50); }, false},
		{"graphic equaliser", [](AmpChannel& c) { c.mEQGraphic()->mChannel100Hz()->mSetBoost(3); }, false},
		{"limiter", [](AmpChannel& c) { c.mLimiter()->mSetThreshold(-2); }, false},
		{"mute", [](AmpChannel& c) { c.mMute()->mSetMute(true); }, false},
		{"delay", [](AmpChannel& c) { c.mDelay()->mSetDelaySamples(48); }, false},
		{"phase inverter", [](AmpChannel& c) { c.mPhaseInvert()->mSetInvert(true); }, false},
		{"ENPN", [](AmpChannel& c) { c.mEnPN(true); }, false},
		{"name", [](AmpChannel& c) { c.mSetName("Hall"); }, false},
	};
	for (const auto& c : cases) {
		// The channel is shared and its changes pile up, so the name is set again for each case.
		s->name("Ceiling 8");
		c.change(*s);
		EXPECT_EQ(s->mGetPresetName(), c.clears ? "" : "Ceiling 8") << c.what;
	}

	// Stages past the seventh shape only the masking spectra.
	const auto mark = r.chip->mark();
	s->name("Ceiling 8");
	s->mEqParametric()->mResetEQ();
	EXPECT_EQ(s->mGetPresetName(), "");
	// The parametric equaliser has 18 stages in two separate blocks, 16 from argument 8 and 2 from
	// argument 38. A reset has to write both.
	EXPECT_EQ(writtenSince(r, mark), stages(A(8), 16) + stages(A(38), 2));
}

TEST_F(AmpChannelRules, MaskingPresetNeedsMaskingMode)
{
	// Being in a masking variant is not enough: the mode with the 90-degree phase refuses the
	// preset as well.
	for (eAmpChannelMode mode : {eAmpChannelMode_Normal, eAmpChannelMode_MaskingPhase90}) {
		setMode(mode);
		const auto mark = r.chip->mark();
		EXPECT_EQ(s->mSetChannelMakskingPreset(eMaskingPreset_None), 2) << mode;
		EXPECT_TRUE(r.chip->writesSince(mark).empty()) << mode;
		// The refusal comes before the crossover is touched.
		EXPECT_FALSE(s->mHP()->mGetEnable());
	}

	setMode(eAmpChannelMode_Masking);
	s->name("Ceiling 8");
	// "None" is a valid choice in masking mode and still has an effect: it enables both crossover
	// filters and limits the band to 100 to 7700 Hz.
	EXPECT_EQ(s->mSetChannelMakskingPreset(eMaskingPreset_None), 0);
	EXPECT_EQ(s->mGetChannelMakskingPreset(), eMaskingPreset_None);
	EXPECT_EQ(s->mHP()->mGetFilterTypeString(), "Linkwitz_Riley_12DB");
	EXPECT_FLOAT_EQ(s->mHP()->mGetFrequency(), 100.0f);
	EXPECT_TRUE(s->mHP()->mGetEnable());
	EXPECT_EQ(s->mLP()->mGetFilterTypeString(), "Linkwitz_Riley_12DB");
	EXPECT_FLOAT_EQ(s->mLP()->mGetFrequency(), 7700.0f);
	EXPECT_TRUE(s->mLP()->mGetEnable());
	// The preset moves the crossover filters, so a loudspeaker preset name no longer applies.
	EXPECT_EQ(s->mGetPresetName(), "");

	const auto mark = r.chip->mark();
	// Out of range is refused even in masking mode, before anything is written.
	EXPECT_EQ(s->mSetChannelMakskingPreset(eMaskingPreset_MAX), 2);
	EXPECT_TRUE(r.chip->writesSince(mark).empty());
}

TEST_F(AmpChannelRules, PlotSumsCrossoversAndBothEqualisersOverAllStages)
{
	// Each source of the sum gets its own shape, except the low-pass, which stays disabled but is
	// still part of the total.
	s->mHP()->mSetEnable(true);
	s->mHP()->mSetFrequency(200);
	s->mEQGraphic()->mChannel1000Hz()->mSetBoost(6);
	s->mEqParametric()->mStage4()->mSetBoost(-4);
	testing::internal::CaptureStdout();
	const auto plot = s->mGetPlot(31);
	const auto hp = s->mHP()->mGetPlot(31);
	const auto lp = s->mLP()->mGetPlot(31);
	const auto graphic = s->mEQGraphic()->mGetPlot(31);
	const auto parametric = s->mEqParametric()->mGetPlot(31);
	testing::internal::GetCapturedStdout();
	ASSERT_EQ(plot.size(), 31u);
	for (size_t i = 0; i < plot.size(); i++) {
		EXPECT_FLOAT_EQ(plot[i].first, hp[i].first);
		// The levels are in dB, so the stages in series add up. The tolerance allows for rounding
		// when the parts are summed in another order.
		EXPECT_NEAR(plot[i].second, hp[i].second + lp[i].second + graphic[i].second + parametric[i].second,
			    1e-4);
	}
	// The first point lies far below the 200 Hz high-pass, so a plot that left out the crossover
	// would stay near 0 dB here.
	EXPECT_LT(plot.front().second, -20.0f);
	// Asking for no points gives an empty plot.
	EXPECT_TRUE(s->mGetPlot(0).empty());
}

}  // namespace
