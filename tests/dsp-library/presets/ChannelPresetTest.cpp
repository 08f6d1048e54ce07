// Presets on an amplifier channel: a loudspeaker preset from the folder
// reaches the chip as the block setters would put it there, a save writes
// the channel into the folder (and only there), and the masking spectra
// write the crossovers and all eighteen stages.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "ChipRoot.h"
#include "StripWords.h"
#include "zeltadsp/AmpAnalogChannelG1.h"
#include "zeltadsp/AmpChannel.h"
#include "zeltadsp/AmpPreset.h"
#include "zeltadsp/CLog.h"
#include "zeltadsp/InputValidator.h"
#include "zeltadsp/MaskingPreset.h"

namespace {

// The trailing slash is part of the value: tests append a bare file name to it, as in kFolder +
// "ten.json".
const std::string kFolder = "/etc/korvane/preset/";

// Stands in for the amplifier model: records what the strips tell it.
class RecordingValidator : public InputValidator {
public:
	// One notification as it arrived. The strip is held as an untyped address that is only
	// compared with the expected strip and never dereferenced, so a record may outlive the strip
	// it names.
	struct Call {
		std::string overload;
		const void* strip;
		ePresetOverwiteMode mode;
	};
	// The three overrides differ only in the label they store. Overload resolution picks one from
	// the static type at the call, so the label shows which class the strip presented itself as,
	// which the address alone could not.
	void mChangePresetName(AmpChannel& c, ePresetOverwiteMode mode) override
	{
		calls.push_back({"AmpChannel", &c, mode});
	}
	void mChangePresetName(AmpAnalogChannelG1& c, ePresetOverwiteMode mode) override
	{
		calls.push_back({"AmpAnalogChannelG1", &c, mode});
	}
	void mChangePresetName(AmpAnalogChannelG2& c, ePresetOverwiteMode mode) override
	{
		calls.push_back({"AmpAnalogChannelG2", &c, mode});
	}
	std::vector<Call> calls;
};

// T picks the strip class, and the same argument list must fit its constructor. Presets, masks and
// validator stay owned by the caller, and any of them may be null; several tests rely on that.
template <class T = AmpChannel>
std::unique_ptr<T> buildAmp(AmpPresetList* presets, MaskingPresetList* masks, InputValidator* validator)
{
	// Addresses go in by position, A(1) to A(38). kCrossoverWords and kStageWords name some of
	// them by number, so a change of order here has to be carried over there.
	return std::make_unique<T>(A(1), A(2), A(3), A(4), A(5), A(6), A(7), A(8), A(9), A(10), A(11),
				   A(12), A(13), A(14), A(15), A(16), A(17), A(18), A(19), A(20),
				   A(21), A(22), A(23), A(24), A(25), A(26), A(27), A(28), A(29),
				   A(30), A(31), A(32), A(33), A(34), A(35), A(36), A(37), A(38),
				   presets, masks, validator);
}

// Two crossovers of six addresses each, A(18) to A(23) and A(24) to A(29).
const Words kCrossoverWords = crossover6(A(18), A(19), A(20), A(21), A(22), A(23)) +
			      crossover6(A(24), A(25), A(26), A(27), A(28), A(29));
// The stages do not lie in one block: sixteen start at A(8) and two more at A(38), which makes the
// 18 that the longest spectra fill.
const Words kStageWords = stages(A(8), 16) + stages(A(38), 2);

std::string stageText(int frequency, float q, float boost)
{
	// The fixed text plus one int and two %g numbers stays well below 160 characters, and snprintf
	// would cut the text rather than overrun the buffer.
	char buf[160];
	std::snprintf(buf, sizeof buf, "{\"Frequency\": %d, \"Q\": %g, \"Boost\": %g, \"Enable\": true}", frequency,
		      static_cast<double>(q), static_cast<double>(boost));
	return buf;
}

// A user preset of `count` stages at 100, 200, ... Hz, Q 2 + i/10, boost
// -(i + 1) dB.
std::string userPreset(const std::string& name, int count, int knee)
{
	// Stage i = 6 becomes 700 Hz, Q 2.6, -7 dB, so a band's frequency and boost tell which stage
	// it came from. A count of 0 leaves the EQ array empty but still valid JSON.
	std::string eq;
	for (int i = 0; i < count; i++)
		eq += (i ? ", " : "") + stageText(100 * (i + 1), 2.0f + 0.1f * static_cast<float>(i),
						  -static_cast<float>(i + 1));
	return "{\"preset\": {\"Name\": \"" + name +
	       "\", \"Type\": \"speaker\", \"Description\": \"\", \"InfoURI\": \"\", \"Version\": 1, "
	       "\"Editable\": true, \"HP\": {\"Ctype\": \"Butterworth_24DB\", \"Frequency\": 70, \"Enable\": true}, "
	       "\"LP\": {\"Ctype\": \"Bessel_12DB\", \"Frequency\": 9000, \"Enable\": true}, \"PEQ\": {\"EQ\": [" +
	       eq +
	       "]}, \"RMS\": {\"Threshold\": -8, \"Attack\": 400, \"Hold\": 2, \"Decay\": 1500, \"Enable\": true}, "
	       "\"PEAK\": {\"Threshold\": -4, \"Attack\": 2, \"Hold\": 3, \"Decay\": 90, \"Enable\": true}, "
	       "\"Compressor\": {\"Threshold\": -20, \"Attack\": 60, \"Hold\": 70, \"Decay\": 300, \"Ratio\": 4, "
	       "\"Knee\": " +
	       std::to_string(knee) + ", \"Enable\": true}}}";
}

// What applying the preset means, block by block, with the blocks' own
// setters: the reference the channel operation is held to.
void applyByHand(AmpChannel& c, AmpPreset& p)
{
	// The casts to the common base give both pairs one type, which the braced list needs. The
	// frequency is set first, then the type, then the enable flag.
	for (auto [block, x] : {std::pair{static_cast<Crossover*>(c.mHP()), p.mGetHP()},
				std::pair{static_cast<Crossover*>(c.mLP()), p.mGetLP()}}) {
		block->mSetFrequency(x.uFrequency);
		block->mSetFilterType(x.sCrossoverType);
		block->mSetEnable(x.bEn);
	}
	// The qualified name runs EQVector's own reset and bypasses any override. It comes before the
	// loop so that bands without a stage in the preset end at reset values.
	c.mEqParametric()->EQVector::mResetEQ();
	const auto& stages = p.mGetPEQ()._vEQ;
	// At most seven stages are taken; a preset of ten loses its last three here. A shorter preset
	// leaves the remaining bands as the reset put them.
	for (size_t i = 0; i < stages.size() && i < 7; i++) {
		auto* band = c.mEqParametric()->mStageAt(i);
		band->mSetFrequency(stages[i].uFrequency);
		band->mSetQ(stages[i].fQ);
		band->mSetBoost(stages[i].fBoost);
		band->mEnable(stages[i].bEn);
	}
	// Peak and RMS limiter share the Compressor base and take the same five settings, so one loop
	// serves both. Ratio and knee are set for the compressor alone.
	for (auto [block, l] : {std::pair{static_cast<Compressor*>(c.mPeakLimiter()), p.mGetPeakLimiter()},
				std::pair{static_cast<Compressor*>(c.mRMSLimiter()), p.mGetRMSLimiter()}}) {
		block->mSetThreshold(l.iThreshold);
		block->mSetAttackMS(l.uAttack);
		block->mSetDecayMS(l.uDecay);
		block->mSetHoldMS(l.uHold);
		block->mSetEnable(l.bEnable);
	}
	const auto& k = p.mGetCompressor();
	c.mCompressor()->mSetThreshold(k.iThreshold);
	c.mCompressor()->mSetAttackMS(k.uAttack);
	c.mCompressor()->mSetDecayMS(k.uDecay);
	c.mCompressor()->mSetHoldMS(k.uHold);
	c.mCompressor()->mSetRatio(k.uRatio);
	// The cast keeps the low eight bits, so 300 would become 300 - 256 = 44.
	c.mCompressor()->mSetKnee(static_cast<uint8_t>(k.uKnee));
	c.mCompressor()->mSetEnable(k.bEnable);
}

// Gives each test a strip with a preset list, the spectra and a recording validator on its own
// ChipRoot. Chip contents are compared only at the addresses the strip wrote while being built,
// held in footprint.
class ChannelPresets : public ::testing::Test {
protected:
	ChannelPresets()
	{
		r.root.mkdir("/etc/korvane");
		r.root.write("/sys/bus/iio/devices/iio:device3/out_resistance0_raw", "");
		list = std::make_unique<AmpPresetList>(kFolder);
		// The mark has to precede the construction: footprint is whatever was written after it,
		// and a later mark would leave addresses out of every words() comparison.
		const auto mark = r.chip->mark();
		s = buildAmp(list.get(), &masks, &validator);
		footprint = writtenSince(r, mark);
	}
	// Releases the strip first, while the list, spectra, validator and chip it was built with
	// still exist.
	~ChannelPresets() override { s.reset(); }

	// Reads the chip as it is now, not a log of writes. A snapshot meant for comparison must
	// therefore be taken before another strip is built on the same addresses.
	std::map<uint16_t, uint32_t> words() const
	{
		std::map<uint16_t, uint32_t> out;
		for (uint16_t a : footprint)
			out[a] = r.chip->word(a);
		return out;
	}
	// The chip words of a fresh strip at the same addresses after `steps`.
	std::map<uint16_t, uint32_t> reference(const std::function<void(AmpChannel&)>& steps)
	{
		// The reference strip uses the same addresses, so the tested strip goes first. Afterwards
		// s is null: a test has to finish its checks on s and take its own words() before calling
		// this.
		s.reset();
		auto ref = buildAmp(nullptr, nullptr, nullptr);
		steps(*ref);
		// Read while the reference strip is still alive, so that nothing done on its destruction
		// can enter the snapshot.
		auto out = words();
		ref.reset();
		return out;
	}
	// Lists every entry, "." and ".." included, which does no harm because results are only
	// compared with each other. A stray temporary file would show up too. A folder that cannot be
	// opened gives an empty set.
	std::set<std::string> folder() const
	{
		std::set<std::string> out;
		if (DIR* d = opendir(r.root.path(kFolder).c_str())) {
			while (const dirent* e = readdir(d))
				out.insert(e->d_name);
			closedir(d);
		}
		return out;
	}
	// Moves the bands off their defaults, so that a band the operation under test forgets to reset
	// or overwrite differs from the reference.
	void messUp()
	{
		for (auto* band : s->mEqParametric()->mGetVector()) {
			band->mSetBoost(5);
			band->mSetFrequency(3000);
		}
		// Stage 12 lies beyond the seven bands a loudspeaker preset fills, so only a reset of the
		// whole vector clears it.
		s->mEqParametric()->mStageAt(12)->mSetBoost(-7);
	}

	// Declared first and so destroyed last: the chip and its folder outlive everything built on
	// them.
	ChipRoot r;
	std::unique_ptr<AmpPresetList> list;
	MaskingPresetList masks;
	RecordingValidator validator;
	std::unique_ptr<AmpChannel> s;
	Words footprint;
};

TEST_F(ChannelPresets, ABuiltinOfTwoStagesReachesTheChipAsItsBlocksWouldWriteIt)
{
	messUp();
	// The reference starts from a fresh strip and sets the knee from the preset even though WJ3
	// leaves the compressor off, so a skipped setter can be seen.
	s->mCompressor()->mSetKnee(5);
	ASSERT_EQ(s->mSetPreset("WJ3"), 0);
	EXPECT_EQ(s->mGetPresetName(), "WJ3");
	EXPECT_EQ(s->mHP()->mGetFilterTypeString(), "Butterworth_24DB");
	EXPECT_FLOAT_EQ(s->mHP()->mGetFrequency(), 45);
	EXPECT_TRUE(s->mHP()->mGetEnable());
	EXPECT_FALSE(s->mLP()->mGetEnable());
	const auto bands = s->mEqParametric()->mGetVector();
	EXPECT_FLOAT_EQ(bands[0]->mGetFrequency(), 8000);
	EXPECT_FLOAT_EQ(bands[0]->mGetQ(), 0.67f);
	EXPECT_FLOAT_EQ(bands[1]->mGetBoost(), 1.5f);
	// WJ3 has two stages, so bands 2 to 6 must lose the 3000 Hz and 5 dB from messUp() and show
	// the reset values.
	for (size_t i = 2; i < 7; i++) {
		EXPECT_FLOAT_EQ(bands[i]->mGetBoost(), 0) << i;
		EXPECT_FLOAT_EQ(bands[i]->mGetQ(), 1.41f) << i;
		EXPECT_FLOAT_EQ(bands[i]->mGetFrequency(), 1000) << i;
	}
	EXPECT_FALSE(s->mCompressor()->mGetEnabled());
	EXPECT_FLOAT_EQ(s->mPeakLimiter()->mGetDecayMS(), 100);
	// Must be taken before reference(), which frees s and writes the same addresses again.
	const auto got = words();

	AmpPreset p;
	ASSERT_EQ(list->mGetPreset("WJ3", p), 0);
	EXPECT_EQ(got, reference([&](AmpChannel& c) { applyByHand(c, p); }));
}

TEST_F(ChannelPresets, TenStagesApplySevenAndAKneeOf300ReachesTheCompressorAs44)
{
	// The file appears after the list was built, so the folder has to be loaded again before the
	// name can be found.
	r.root.write(kFolder + "ten.json", userPreset("Ten", 10, 300));
	list->mLoadPresets();
	messUp();
	ASSERT_EQ(s->mSetPreset("Ten"), 0);
	// The knee is narrowed to eight bits: 300 - 256 = 44.
	EXPECT_EQ(s->mCompressor()->mGetKnee(), 44);
	const auto bands = s->mEqParametric()->mGetVector();
	ASSERT_EQ(bands.size(), 7u);
	// Index 6 is the last stage applied: 100 * 7 = 700 Hz and -7 dB.
	EXPECT_FLOAT_EQ(bands[6]->mGetFrequency(), 700);
	EXPECT_FLOAT_EQ(bands[6]->mGetBoost(), -7);
	// Had the eighth stage been applied, this would read 800 Hz. Stage 12 below had -7 dB from
	// messUp(), so its 0 proves that the reset goes past the seven bands.
	EXPECT_FLOAT_EQ(s->mEqParametric()->mStageAt(7)->mGetFrequency(), 1000);
	EXPECT_FLOAT_EQ(s->mEqParametric()->mStageAt(12)->mGetBoost(), 0);
	EXPECT_EQ(s->mLP()->mGetFilterTypeString(), "Bessel_12DB");
	EXPECT_FLOAT_EQ(s->mRMSLimiter()->mGetThreshold(), -8);
	EXPECT_EQ(s->mGetPresetName(), "Ten");
	const auto got = words();

	AmpPreset p;
	ASSERT_EQ(list->mGetPreset("Ten", p), 0);
	// Putting 44 in directly keeps the expected words independent of the cast in applyByHand.
	p.mGetCompressor().uKnee = 44;
	EXPECT_EQ(got, reference([&](AmpChannel& c) { applyByHand(c, p); }));
}

TEST_F(ChannelPresets, TheEmptyNameRestoresTheDefaults)
{
	// Another preset goes in first; on a fresh strip the checks below could pass without anything
	// being restored.
	ASSERT_EQ(s->mSetPreset("QRS150M"), 0);
	ASSERT_EQ(s->mSetPreset(""), 0);
	EXPECT_EQ(s->mGetPresetName(), "");
	EXPECT_FALSE(s->mHP()->mGetEnable());
	EXPECT_FLOAT_EQ(s->mHP()->mGetFrequency(), 20);
	EXPECT_EQ(s->mHP()->mGetFilterTypeString(), "Linkwitz_Riley_12DB");
	EXPECT_FALSE(s->mLP()->mGetEnable());
	EXPECT_FLOAT_EQ(s->mLP()->mGetFrequency(), 20000);
	// The defaults spread the seven bands over the range, unlike the 1000 Hz that a named preset
	// leaves in its unused bands.
	const float frequencies[] = {40, 100, 400, 1000, 4000, 10000, 16000};
	const auto bands = s->mEqParametric()->mGetVector();
	for (size_t i = 0; i < 7; i++) {
		EXPECT_FLOAT_EQ(bands[i]->mGetFrequency(), frequencies[i]);
		EXPECT_FLOAT_EQ(bands[i]->mGetBoost(), 0);
	}
	EXPECT_FLOAT_EQ(s->mPeakLimiter()->mGetAttackMS(), 1);
	EXPECT_FLOAT_EQ(s->mRMSLimiter()->mGetAttackMS(), 500);
	EXPECT_FLOAT_EQ(s->mRMSLimiter()->mGetDecayMS(), 2000);
	const auto got = words();
	// The defaults are spelled out as literals instead of going through applyByHand. The limiters
	// differ in timing: attack 1 ms and decay 100 ms for peak, 500 ms and 2000 ms for RMS, both at
	// a threshold of -6.
	EXPECT_EQ(got, reference([](AmpChannel& c) {
			  c.mHP()->mSetFrequency(20);
			  c.mHP()->mSetFilterType(std::string("Linkwitz_Riley_12DB"));
			  c.mHP()->mSetEnable(false);
			  c.mLP()->mSetFrequency(20000);
			  c.mLP()->mSetFilterType(std::string("Linkwitz_Riley_12DB"));
			  c.mLP()->mSetEnable(false);
			  c.mEqParametric()->mResetEQ();
			  c.mPeakLimiter()->mReset();
			  c.mPeakLimiter()->mSetThreshold(-6);
			  c.mPeakLimiter()->mSetAttackMS(1);
			  c.mPeakLimiter()->mSetDecayMS(100);
			  c.mPeakLimiter()->mSetHoldMS(1);
			  c.mRMSLimiter()->mReset();
			  c.mRMSLimiter()->mSetThreshold(-6);
			  c.mRMSLimiter()->mSetAttackMS(500);
			  c.mRMSLimiter()->mSetDecayMS(2000);
			  c.mRMSLimiter()->mSetHoldMS(1);
			  c.mCompressor()->mReset();
		  }));
}

TEST_F(ChannelPresets, AnUnknownNameOrNoListChangesNothing)
{
	ASSERT_EQ(s->mSetPreset("TK3"), 0);
	auto mark = r.chip->mark();
	// Names are matched by case, so "tk3" does not find TK3. The answer is 2, with no chip write
	// and the old name kept.
	EXPECT_EQ(s->mSetPreset("tk3"), 2);
	EXPECT_TRUE(r.chip->writesSince(mark).empty());
	EXPECT_EQ(s->mGetPresetName(), "TK3");

	s.reset();
	auto bare = buildAmp(nullptr, nullptr, nullptr);
	// Marked again after construction, so that the new strip's own start-up writes are not
	// counted.
	mark = r.chip->mark();
	EXPECT_EQ(bare->mSetPreset("TK3"), 2);
	// Restoring the defaults needs a list as well, so without one even the empty name is refused.
	EXPECT_EQ(bare->mSetPreset(""), 2);
	EXPECT_TRUE(r.chip->writesSince(mark).empty());
	EXPECT_EQ(bare->mSavePreset("mine", "Mine", false, true, "", 1), "InvalidFile");
}

TEST_F(ChannelPresets, FileNamesThatLeaveAPlainNameAreRefusedAndWriteNothing)
{
	ASSERT_EQ(s->mSetPreset("TK3"), 0);
	const auto before = folder();
	// Covers parent and absolute paths, both kinds of slash, a leading dot, the empty name, a
	// control character and one character too many. The explicit length 3 keeps the NUL and the
	// "b" after it; without it the string would end at "a", a plain name.
	const std::string names[] = {"../x", "a/b", ".hidden", "", std::string(65, 'n'), "a\\b", "a\nb",
				     std::string("a\0b", 3), "..", "/abs"};
	for (const auto& name : names) {
		// Overwrite is true here, so the refusal cannot be put down to a file that already exists.
		EXPECT_EQ(s->mSavePreset(name, "Mine", true, true, "d", 1), "InvalidName") << name;
		EXPECT_EQ(folder(), before) << name;
	}
	// Joined to the folder, "../x" would land one level up, where the folder() comparison does not
	// look.
	EXPECT_FALSE(r.root.exists("/etc/korvane/x.json"));
	EXPECT_FALSE(r.root.exists("/x.json"));
	EXPECT_EQ(s->mGetPresetName(), "TK3");
	EXPECT_TRUE(validator.calls.empty());
	// 64 characters is the longest name accepted; the 65 in the list above is the first refused.
	EXPECT_EQ(s->mSavePreset(std::string(64, 'n'), "Long", false, true, "d", 1), "ValidationSuccess");
}

TEST_F(ChannelPresets, ASaveWritesTheChannelAndTellsTheValidator)
{
	s->mHP()->mSetFrequency(80);
	s->mHP()->mSetFilterType(std::string("Butterworth_24DB"));
	s->mHP()->mSetEnable(true);
	s->mEqParametric()->mStage1()->mSetBoost(-3.5f);
	s->mEqParametric()->mStage2()->mSetQ(0.7f);
	s->mEqParametric()->mStageAt(9)->mSetBoost(4);	// not a loudspeaker stage
	s->mPeakLimiter()->mSetThreshold(-4);
	s->mPeakLimiter()->mSetAttackMS(2.9f);
	s->mCompressor()->mSetRatio(4);
	s->mCompressor()->mSetKnee(20);
	s->mCompressor()->mSetThreshold(-20);

	// The arguments are file name, preset name, overwrite, editable, description and version. File
	// name and preset name are separate and are checked separately.
	EXPECT_EQ(s->mSavePreset("ceiling", "Ceiling 8", false, true, "Hall", 7), "ValidationSuccess");
	EXPECT_EQ(s->mGetPresetName(), "Ceiling 8");
	ASSERT_EQ(validator.calls.size(), 1u);
	EXPECT_EQ(validator.calls[0].overload, "AmpChannel");
	EXPECT_EQ(validator.calls[0].strip, s.get());
	EXPECT_EQ(validator.calls[0].mode, 2);
	// The saved preset is in the list without a call to mLoadPresets() here, and exactly once.
	const auto& names = list->mGetPresetNamesList();
	EXPECT_EQ(std::count(names.begin(), names.end(), "Ceiling 8"), 1);

	// Read back from disk into a separate AmpPreset, so the checks below concern the file and not
	// the strip's memory.
	AmpPreset p;
	ASSERT_EQ(p.mLoadFromFileAbs(r.root.path(kFolder + "ceiling.json")), 0);
	EXPECT_EQ(p.mGetName(), "Ceiling 8");
	EXPECT_EQ(p.mGetType(), "speaker");
	EXPECT_EQ(p.mGetDescription(), "Hall");
	EXPECT_EQ(p.mGetURI(), "");
	EXPECT_EQ(p.mGetVersion(), 7u);
	EXPECT_TRUE(p.mGetEditable());
	EXPECT_EQ(p.mGetHP().sCrossoverType, "Butterworth_24DB");
	EXPECT_EQ(p.mGetHP().uFrequency, 80);
	EXPECT_TRUE(p.mGetHP().bEn);
	// Only the seven loudspeaker bands are saved; the 4 dB given to stage 9 has no place in the
	// file.
	ASSERT_EQ(p.mGetPEQ()._vEQ.size(), 7u);
	// Compared with the band's getter instead of -3.5, so the file has to hold exactly what the
	// band reports.
	EXPECT_EQ(p.mGetPEQ()._vEQ[0].fBoost, s->mEqParametric()->mStage1()->mGetBoost());
	EXPECT_EQ(p.mGetPEQ()._vEQ[1].fQ, s->mEqParametric()->mStage2()->mGetQ());
	EXPECT_EQ(p.mGetPEQ()._vEQ[0].uFrequency, 40);
	EXPECT_EQ(p.mGetPeakLimiter().iThreshold, -4);
	EXPECT_EQ(p.mGetPeakLimiter().uAttack, 2);  // toward zero
	EXPECT_EQ(p.mGetCompressor().uRatio, 4);
	EXPECT_EQ(p.mGetCompressor().uKnee, 20);
	EXPECT_EQ(p.mGetCompressor().iThreshold, -20);

	// The same file again without overwrite, or a built-in's name: refused.
	const auto before = folder();
	EXPECT_EQ(s->mSavePreset("ceiling", "Other", false, true, "", 1), "ReservedName");
	// Overwrite is true and "wj" is a new file name, so it is the built-in's preset name that
	// causes the refusal.
	EXPECT_EQ(s->mSavePreset("wj", "WJ3", true, true, "", 1), "ReservedName");
	EXPECT_EQ(folder(), before);
	EXPECT_EQ(s->mGetPresetName(), "Ceiling 8");
	// A refused save does not notify: the count stays at one.
	EXPECT_EQ(validator.calls.size(), 1u);

	// Over it with overwrite; then an empty preset name, which is allowed.
	EXPECT_EQ(s->mSavePreset("ceiling", "Ceiling 9", true, false, "", 8), "ValidationSuccess");
	// An empty preset name passes, whereas an empty file name gives "InvalidName".
	EXPECT_EQ(s->mSavePreset("nameless", "", false, false, "", 1), "ValidationSuccess");
	EXPECT_EQ(s->mGetPresetName(), "");
	ASSERT_EQ(p.mLoadFromFileAbs(r.root.path(kFolder + "nameless.json")), 0);
	EXPECT_EQ(p.mGetName(), "");
	// One call from the first save and one from each of the two just made.
	EXPECT_EQ(validator.calls.size(), 3u);
}

TEST_F(ChannelPresets, AFailedWriteAnswersInvalidFileAndKeepsTheName)
{
	ASSERT_EQ(s->mSetPreset("TK3"), 0);
	const std::string host = r.root.path(kFolder);
	const std::string away = r.root.path("/etc/korvane/away");
	// With the folder moved away, the save has no directory to write into.
	ASSERT_EQ(rename(host.c_str(), away.c_str()), 0);
	EXPECT_EQ(s->mSavePreset("mine", "Mine", false, true, "", 1), "InvalidFile");
	// Now a plain file occupies the folder's path, so nothing can be created beneath it. The save
	// must neither replace nor change that file.
	r.root.write("/etc/korvane/preset", "a plain file");
	EXPECT_EQ(s->mSavePreset("mine", "Mine", false, true, "", 1), "InvalidFile");
	EXPECT_EQ(r.root.read("/etc/korvane/preset"), "a plain file");
	EXPECT_EQ(s->mGetPresetName(), "TK3");
	EXPECT_TRUE(validator.calls.empty());
}

TEST_F(ChannelPresets, AFirstGenerationStripTellsTheValidatorAsItself)
{
	// Frees the addresses first, since the new strip is built on the same ones.
	s.reset();
	auto g1 = buildAmp<AmpAnalogChannelG1>(list.get(), &masks, &validator);
	EXPECT_EQ(g1->mSavePreset("g1", "G1", false, true, "", 1), "ValidationSuccess");
	ASSERT_EQ(validator.calls.size(), 1u);
	// Passed on as an AmpChannel&, the strip would have been recorded under "AmpChannel".
	EXPECT_EQ(validator.calls[0].overload, "AmpAnalogChannelG1");
	EXPECT_EQ(validator.calls[0].strip, g1.get());
}

// The spectra: names, stage counts and sample boosts of the table.
TEST(MaskingTable, HoldsSevenSpectraOf104Stages)
{
	MaskingPresetList masks;
	// Rows follow the order of the enum values. Five spectra of 18 stages and two of 7 make 5 * 18
	// + 2 * 7 = 104.
	const struct {
		const char* name;
		const char* description;
		size_t stages;
		float q;
	} rows[] = {
		{"Ideal Open", "Ideal Open", 18, 4.36f},       {"Good Open", "Good Open", 18, 4.36f},
		{"Non-Ideal Open", "Non-Ideal Open", 18, 4.36f}, {"Closed", "Closed", 18, 4.36f},
		{"NCR Canada", "NCR Canada", 18, 4.36f},	     {"NC40 Contour", "NC40", 7, 1.414f},
		{"NCB=35 Contour", "NCB35", 7, 1.414f},
	};
	ASSERT_EQ(masks.mGetList().size(), 7u);
	size_t total = 0;
	for (int v = eMaskingPreset_IdealOpen; v <= eMaskingPreset_NCB35; v++) {
		MaskingPreset m;
		ASSERT_EQ(masks.mGetPreset(static_cast<eMaskingPreset>(v), m), 0);
		// The enum values of the spectra start at 1, so value 1 belongs to row 0.
		const auto& row = rows[v - 1];
		EXPECT_EQ(m.mGetName(), row.name);
		EXPECT_EQ(m.mGetDescription(), row.description);
		EXPECT_EQ(m.mGetType(), "masking");
		EXPECT_EQ(m.mGetHP().sCrossoverType, "Linkwitz_Riley_24DB");
		EXPECT_EQ(m.mGetHP().uFrequency, 125);
		EXPECT_TRUE(m.mGetHP().bEn);
		EXPECT_EQ(m.mGetLP().sCrossoverType, "Linkwitz_Riley_48DB");
		EXPECT_EQ(m.mGetLP().uFrequency, 4000);
		// The stored maximum is 7 even for spectra of 18 stages, so it must not be taken as a
		// bound on _vEQ.
		EXPECT_EQ(m.mGetPEQ()._uMaxLen, 7);
		ASSERT_EQ(m.mGetPEQ()._vEQ.size(), row.stages) << row.name;
		total += row.stages;
		for (const auto& s : m.mGetPEQ()._vEQ) {
			EXPECT_EQ(s.fQ, row.q);
			EXPECT_TRUE(s.bEn);
		}
	}
	EXPECT_EQ(total, 104u);

	const struct {
		eMaskingPreset preset;
		size_t stage;
		uint16_t frequency;
		float boost;
	} samples[] = {
		{eMaskingPreset_IdealOpen, 0, 160, -1},	  {eMaskingPreset_IdealOpen, 17, 8000, -30},
		{eMaskingPreset_GoodOpen, 6, 630, -8},	  {eMaskingPreset_NonIdealOpen, 2, 250, -5},
		{eMaskingPreset_Closed, 10, 1600, -21},	  {eMaskingPreset_Closed, 17, 8000, -37},
		{eMaskingPreset_NCRCan, 0, 160, 0},	  {eMaskingPreset_NCRCan, 13, 3150, -23},
		{eMaskingPreset_NC40, 0, 125, 4},	  {eMaskingPreset_NC40, 6, 8000, -15},
		{eMaskingPreset_NCB35, 0, 125, 3},	  {eMaskingPreset_NCB35, 5, 4000, -19},
	};
	for (const auto& c : samples) {
		MaskingPreset m;
		ASSERT_EQ(masks.mGetPreset(c.preset, m), 0);
		EXPECT_EQ(m.mGetPEQ()._vEQ[c.stage].uFrequency, c.frequency) << c.preset << "/" << c.stage;
		EXPECT_EQ(m.mGetPEQ()._vEQ[c.stage].fBoost, c.boost) << c.preset << "/" << c.stage;
	}

	// Filled beforehand, so that a failed lookup that still wrote to its output would be noticed.
	MaskingPreset untouched("keep", "masking", "kept");
	// The values just below and just above the valid range 1 to 7, then a negative and a distant
	// one.
	for (int v : {0, 8, -1, 100}) {
		EXPECT_NE(masks.mGetPreset(static_cast<eMaskingPreset>(v), untouched), 0) << v;
		EXPECT_EQ(untouched.mGetName(), "keep");
	}
}

TEST_F(ChannelPresets, EachSpectrumWritesItsCrossoversAndBands)
{
	ASSERT_EQ(s->mSetChannelMode(eAmpChannelMode_Masking), 0);
	for (int v = eMaskingPreset_IdealOpen; v <= eMaskingPreset_NCB35; v++) {
		const auto preset = static_cast<eMaskingPreset>(v);
		MaskingPreset m;
		ASSERT_EQ(masks.mGetPreset(preset, m), 0);
		// Start from a third-octave spectrum with band 12 moved, so that
		// an octave spectrum shows the reset of the bands it has none for.
		ASSERT_EQ(s->mSetChannelMakskingPreset(eMaskingPreset_Closed), 0);
		// The reset leaves the enable flag alone. An 18-stage spectrum turns band 12 on again,
		// while a 7-stage one leaves it off, hence the expectation i != 12 further down.
		s->mEqParametric()->mStageAt(12)->mEnable(false);
		// Taken after the preparation, so only the writes of the spectrum under test are
		// collected.
		const auto mark = r.chip->mark();
		ASSERT_EQ(s->mSetChannelMakskingPreset(preset), 0) << v;
		EXPECT_EQ(s->mGetChannelMakskingPreset(), preset);
		const auto written = writtenSince(r, mark);
		const Words allowed = kCrossoverWords + kStageWords;
		// A subset test: writes outside crossovers and stages fail, but not every allowed address
		// has to be written. std::includes needs both ranges sorted.
		EXPECT_TRUE(std::includes(allowed.begin(), allowed.end(), written.begin(), written.end())) << v;
		// An empty set of writes would pass the subset test, so the first address of the stages
		// and of each crossover is required as well.
		EXPECT_TRUE(written.count(A(8)) && written.count(A(18)) && written.count(A(24))) << v;
		EXPECT_EQ(s->mHP()->mGetFilterTypeString(), "Linkwitz_Riley_24DB");
		EXPECT_FLOAT_EQ(s->mHP()->mGetFrequency(), 125);
		EXPECT_EQ(s->mLP()->mGetFilterTypeString(), "Linkwitz_Riley_48DB");
		EXPECT_FLOAT_EQ(s->mLP()->mGetFrequency(), 4000);
		const auto& stages = m.mGetPEQ()._vEQ;
		for (size_t i = 0; i < 18; i++) {
			auto* band = s->mEqParametric()->mStageAt(i);
			if (i < stages.size()) {
				EXPECT_FLOAT_EQ(band->mGetFrequency(), stages[i].uFrequency) << v << "/" << i;
				EXPECT_FLOAT_EQ(band->mGetQ(), stages[i].fQ) << v << "/" << i;
				EXPECT_FLOAT_EQ(band->mGetBoost(), stages[i].fBoost) << v << "/" << i;
				EXPECT_TRUE(band->mEnabled()) << v << "/" << i;
			} else {
				EXPECT_FLOAT_EQ(band->mGetFrequency(), 1000) << v << "/" << i;
				EXPECT_FLOAT_EQ(band->mGetQ(), 1.41f) << v << "/" << i;
				EXPECT_FLOAT_EQ(band->mGetBoost(), 0) << v << "/" << i;
				EXPECT_EQ(band->mEnabled(), i != 12) << v << "/" << i;
			}
		}
	}
}

TEST_F(ChannelPresets, ASpectrumReachesTheChipAsItsBlocksWouldWriteIt)
{
	// One spectrum of 18 stages and one of 7, so both the full case and the one with bands left
	// over are compared.
	for (const auto preset : {eMaskingPreset_NCRCan, eMaskingPreset_NC40}) {
		// Each pass needs its own strip, because reference() leaves s empty.
		s = buildAmp(list.get(), &masks, &validator);
		ASSERT_EQ(s->mSetChannelMode(eAmpChannelMode_Masking), 0);
		messUp();
		ASSERT_EQ(s->mSetChannelMakskingPreset(preset), 0);
		const auto got = words();
		MaskingPreset m;
		ASSERT_EQ(masks.mGetPreset(preset, m), 0);
		EXPECT_EQ(got, reference([&](AmpChannel& c) {
				  // The tested strip was switched to masking mode, so the reference has to be too,
				  // or the words would differ for that reason alone.
				  c.mSetChannelMode(eAmpChannelMode_Masking);
				  for (auto [block, x] : {std::pair{static_cast<Crossover*>(c.mHP()), m.mGetHP()},
							  std::pair{static_cast<Crossover*>(c.mLP()), m.mGetLP()}}) {
					  block->mSetFrequency(x.uFrequency);
					  block->mSetFilterType(x.sCrossoverType);
					  block->mSetEnable(x.bEn);
				  }
				  c.mEqParametric()->mResetEQ();
				  const auto& stages = m.mGetPEQ()._vEQ;
				  // No limit of seven here, unlike applyByHand: a spectrum may use all eighteen
				  // stages.
				  for (size_t i = 0; i < stages.size(); i++) {
					  auto* band = c.mEqParametric()->mStageAt(i);
					  band->mSetFrequency(stages[i].uFrequency);
					  band->mSetQ(stages[i].fQ);
					  band->mSetBoost(stages[i].fBoost);
					  band->mEnable(true);
				  }
			  }))
			<< preset;
	}
}

TEST_F(ChannelPresets, SpectraAreRefusedOutsideMaskingModeAndPastTheTable)
{
	for (eAmpChannelMode mode : {eAmpChannelMode_Normal, eAmpChannelMode_MaskingPhase90}) {
		ASSERT_EQ(s->mSetChannelMode(mode), 0);
		// The seven valid values and one on either side: outside masking mode even a valid
		// spectrum is refused.
		for (int v = 0; v <= 8; v++) {
			const auto mark = r.chip->mark();
			EXPECT_EQ(s->mSetChannelMakskingPreset(static_cast<eMaskingPreset>(v)), 2) << mode << "/" << v;
			EXPECT_TRUE(r.chip->writesSince(mark).empty()) << mode << "/" << v;
			EXPECT_EQ(s->mGetChannelMakskingPreset(), eMaskingPreset_None);
		}
	}
	ASSERT_EQ(s->mSetChannelMode(eAmpChannelMode_Masking), 0);
	ASSERT_EQ(s->mSetChannelMakskingPreset(eMaskingPreset_NC40), 0);
	for (int v : {8, 9, -1}) {
		const auto mark = r.chip->mark();
		EXPECT_EQ(s->mSetChannelMakskingPreset(static_cast<eMaskingPreset>(v)), 2) << v;
		EXPECT_TRUE(r.chip->writesSince(mark).empty()) << v;
		// A refused value leaves the earlier choice in place rather than falling back to none.
		EXPECT_EQ(s->mGetChannelMakskingPreset(), eMaskingPreset_NC40);
	}
	// A strip given no spectra takes none.
	s = buildAmp(list.get(), nullptr, &validator);
	ASSERT_EQ(s->mSetChannelMode(eAmpChannelMode_Masking), 0);
	const auto mark = r.chip->mark();
	EXPECT_EQ(s->mSetChannelMakskingPreset(eMaskingPreset_IdealOpen), 2);
	EXPECT_TRUE(r.chip->writesSince(mark).empty());
}

TEST_F(ChannelPresets, MaskPlotSumsCrossoversGraphicAndAllStages)
{
	ASSERT_EQ(s->mSetChannelMode(eAmpChannelMode_Masking), 0);
	ASSERT_EQ(s->mSetChannelMakskingPreset(eMaskingPreset_Closed), 0);
	// Zero points is allowed and gives an empty plot.
	EXPECT_TRUE(s->mGetMaskPlot(0).empty());
	const auto plot = s->mGetMaskPlot(31);
	const auto hp = s->mHP()->mGetPlot(31);
	const auto lp = s->mLP()->mGetPlot(31);
	const auto graphic = s->mEQGraphic()->mGetPlot(31);
	const auto parametric = s->mEqParametric()->mGetPlot(31);
	ASSERT_EQ(plot.size(), 31u);
	for (size_t i = 0; i < plot.size(); i++) {
		EXPECT_FLOAT_EQ(plot[i].first, hp[i].first);
		// Levels in dB add up across blocks in series. The tolerance is absolute because the order
		// of the float additions may change the last digits.
		EXPECT_NEAR(plot[i].second, hp[i].second + lp[i].second + graphic[i].second + parametric[i].second,
			    1e-4);
	}
	// The Closed spectrum falls by tens of dB toward 8 kHz.
	EXPECT_LT(plot[20].second, plot[10].second);

	// Each point is logged at level 1 as "frequency,level".
	const int level = CLog::m_nLevel;
	CLog::SetLevel(1);
	testing::internal::CaptureStdout();
	const auto three = s->mGetMaskPlot(3);
	const std::string out = testing::internal::GetCapturedStdout();
	CLog::SetLevel(level);
	for (const auto& [f, dB] : three) {
		char line[64];
		std::snprintf(line, sizeof line, "\n%f,%f\n", static_cast<double>(f), static_cast<double>(dB));
		// The line breaks on both sides make the match cover a whole line, so "20.0" cannot be
		// found inside "120.0". The break put before the output lets its first line match too.
		EXPECT_NE(("\n" + out).find(line), std::string::npos) << line << out;
	}
}

}  // namespace
