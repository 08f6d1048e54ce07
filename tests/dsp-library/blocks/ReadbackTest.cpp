// Flag and level read-backs of both chip types, detectors and peak meters.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "ChipRoot.h"
#include "zeltadsp/PeakEnvelope.h"
#include "zeltadsp/ReadbackADC.h"
#include "zeltadsp/ReadbackBool.h"
#include "zeltadsp/ReadbackLevel.h"
#include "zeltadsp/SignalDetect.h"

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using zeltadsp::DspRequest;
using zeltadsp::DspWordWrite;

namespace {

// Checks how raw chip words become flags, levels and plain numbers, and which words the signal
// detector and peak meter write. Read-back tests preset the chip through answer() and then ask a
// block for its value; the detector and meter tests compare the write journal instead. The default
// type answers from parameter memory, the 1701 type from its data capture, and the two are scaled
// differently.
class Readbacks : public ::testing::Test {
protected:
	// Presets what the chip answers at A: a parameter word on the
	// default type, the 24 captured bits on the 1701 type.
	void answer(bool is1701, uint32_t value)
	{
		if (is1701)
			r.chip->setCapture(A, value);
		else
			r.chip->setWord(A, value);
	}

	ChipRoot r;
	static constexpr uint16_t A = 0x0050;
};

// A value of one counts as set, either as the plain integer or in fixed point, which is 0x01000000
// in a parameter and 0x080000 in a capture. A half does not count, so the rule is not simply
// nonzero.
TEST_F(Readbacks, FlagsOfBothChipTypes)
{
	struct {
		bool is1701;
		uint32_t value;
		bool flag;
	} const golden[] = {
		{false, 0x01000000, true}, {false, 0x00000001, true},  {false, 0x00800000, false},
		{false, 0x80000000, false}, {false, 0x00000000, false}, {true, 0x080000, true},
		{true, 0x000001, true},    {true, 0x040000, false},    {true, 0x000000, false},
	};
	for (const auto& g : golden) {
		answer(g.is1701, g.value);
		ReadbackBool plain(A, false, g.is1701);
		ReadbackBool inverted(A, true, g.is1701);
		EXPECT_EQ(plain.mGetValue(), g.flag) << std::hex << g.value;
		EXPECT_EQ(inverted.mGetValue(), !g.flag) << std::hex << g.value;
	}
	// Each read once at construction and once when asked.
	EXPECT_EQ(r.chip->requests(DspRequest::ReadDataCap1701), 16u);
	// Two blocks with two reads each make four reads per row: five default rows give 20, four 1701
	// rows give 16.
	EXPECT_EQ(r.chip->requests(DspRequest::ReadParam), 20u);
}

// A failed parameter read comes back as the word 1, which the flag rule takes as set. The failure
// is armed after construction because the constructor reads once itself.
TEST_F(Readbacks, AFailedFlagReadCountsAsSetOnTheDefaultType)
{
	answer(false, 0);
	ReadbackBool flag(A, false, false);
	r.chip->failNext(DspRequest::ReadParam, 1);
	testing::internal::CaptureStderr();
	EXPECT_TRUE(flag.mGetValue());
	EXPECT_EQ(testing::internal::GetCapturedStderr(),
		  "query_apps ioctl set read param: Input/output error\n");
}

// Default words are linear: the top bit is dropped, 0x00800000 is half of one and so -6.02 dB, and
// word 1 (-144.49 dB) is held at the floor of -144. Captured values are already linear in dB, as
// 96.33 * (value / 0x080000 - 1), so 0x040000 gives -48.16. A captured 0 gives -144 instead of
// -96.33.
TEST_F(Readbacks, LevelsOfBothChipTypes)
{
	struct {
		bool is1701;
		uint32_t value;
		float dB;
	} const golden[] = {
		{false, 0x01000000, 0.0f},       {false, 0x00800000, -6.0206f}, {false, 0x00000000, -144.0f},
		{false, 0x80000000, -144.0f},    {false, 0x00000001, -144.0f},  {false, 0x81000000, 0.0f},
		{true, 0x080000, 0.0f},          {true, 0x040000, -48.1648f},   {true, 0x000000, -144.0f},
		{true, 0x000001, -96.3294f},     {true, 0x100000, 96.3296f},
	};
	for (const auto& g : golden) {
		answer(g.is1701, g.value);
		ReadbackLevel level(A, g.is1701);
		EXPECT_NEAR(level.mGetValue(), g.dB, 1e-3) << std::hex << g.value;
	}
}

// The default type loses its top bit, 0x81234567 becoming 0x01234567, while the capture is passed
// on as it is. Construction does not read.
TEST_F(Readbacks, RawWordReadback)
{
	answer(false, 0x81234567);
	ReadbackADC adc(A, false);
	EXPECT_EQ(r.chip->requests(DspRequest::ReadParam), 0u);
	EXPECT_EQ(adc.mGetValue(), static_cast<float>(0x01234567));
	answer(true, 0x123456);
	ReadbackADC cap(A, true);
	EXPECT_EQ(cap.mGetValue(), static_cast<float>(0x123456));
}

// Both constructor values are out of range, so the defaults of -50 dB and 2 s are used: 10^-2.5 *
// 2^24 = 53054 = 0xCF3E, and 2 * 48000 = 96000. The threshold goes out before the time.
TEST_F(Readbacks, SignalDetectGoldenWords)
{
	auto mark = r.chip->mark();
	SignalDetect d(A, 30, 0.01f, false);
	EXPECT_THAT(r.chip->writesSince(mark),
		    ElementsAre(DspWordWrite{A + 2, 0x0000CF3E}, DspWordWrite{A, 96000}));
	EXPECT_EQ(d.mGetThreshold(), -50);
	EXPECT_EQ(d.mGetTriggerTimeS(), 2);

	mark = r.chip->mark();
	EXPECT_EQ(d.mSetTriggerTimeS(0.05f), 0);
	EXPECT_EQ(d.mSetTriggerTimeS(0.05f), 1);
	EXPECT_EQ(r.wordsAt(A, mark), (std::vector<uint32_t>{2400, 2400}));
	// The chip gets the fraction of a second (2.7 * 48000 = 129600), but the getter returns whole
	// seconds.
	EXPECT_EQ(d.mSetTriggerTimeS(2.7f), 0);
	EXPECT_EQ(d.mGetTriggerTimeS(), 2);
	EXPECT_EQ(r.chip->word(A), 129600u);

	mark = r.chip->mark();
	EXPECT_EQ(d.mSetTriggerTimeS(0.04f), 2);
	EXPECT_EQ(d.mSetTriggerTimeS(201.0f), 2);
	EXPECT_EQ(d.mSetTriggerTimeS(std::nanf("")), 2);
	EXPECT_EQ(d.mSetThreshold(25), 2);
	EXPECT_EQ(d.mSetThreshold(-145), 2);
	EXPECT_THAT(r.chip->writesSince(mark), IsEmpty());

	EXPECT_EQ(d.mSetThreshold(0), 0);
	EXPECT_EQ(r.chip->word(A + 2), 0x01000000u);
	EXPECT_EQ(d.mSetThreshold(0), 1);
	EXPECT_EQ(d.mReset(), 0);
	EXPECT_EQ(d.mGetThreshold(), -50);
	EXPECT_EQ(r.chip->word(A + 2), 0x0000CF3Eu);
	EXPECT_EQ(r.chip->word(A), 96000u);
	EXPECT_EQ(d.mGetThresholdMax(), 24);
	EXPECT_EQ(d.mGetThresholdMin(), -144);
	EXPECT_EQ(d.mGetTriggerTimeSMax(), 200);
	EXPECT_EQ(d.mGetTriggerTimeSMin(), 0);

	SignalDetect d1701(A, -50, 2.0f, true);
	EXPECT_EQ(r.chip->word(A + 2), 0x0000679Fu);

	r.chip->failNext(DspRequest::WriteParam, 1);
	testing::internal::CaptureStderr();
	EXPECT_EQ(d.mSetThreshold(-20), 2);
	testing::internal::GetCapturedStderr();
	EXPECT_EQ(d.mGetThreshold(), -20);
}

TEST_F(Readbacks, PeakEnvelopeGoldenWords)
{
	auto mark = r.chip->mark();
	PeakEnvelope p(A, false);
	EXPECT_THAT(r.chip->writesSince(mark), IsEmpty());
	EXPECT_EQ(p.mGetHoldMS(), 0);
	EXPECT_EQ(p.mGetDecayKPS(), 100);

	EXPECT_EQ(p.mSetHoldMS(2000), 0);
	EXPECT_EQ(p.mSetDecayKPS(1000), 0);
	EXPECT_THAT(r.chip->writesSince(mark),
		    ElementsAre(DspWordWrite{A, 96000}, DspWordWrite{A + 1, 1820}));

	mark = r.chip->mark();
	EXPECT_EQ(p.mSetDecayKPS(1001), 2);
	EXPECT_EQ(p.mSetHoldMS(2001), 2);
	EXPECT_THAT(r.chip->writesSince(mark), IsEmpty());
	EXPECT_EQ(p.mGetDecayKPS(), 1000);

	// A failed write still reports success, as the block always has.
	r.chip->failNext(DspRequest::WriteParam1701, 1);
	// The armed failure survives this constructor because it writes nothing, and so hits the
	// mSetHoldMS below.
	PeakEnvelope q(A, true);
	testing::internal::CaptureStderr();
	EXPECT_EQ(q.mSetHoldMS(10), 0);
	testing::internal::GetCapturedStderr();
	EXPECT_EQ(q.mGetHoldMS(), 10);
	EXPECT_EQ(q.mSetDecayKPS(1), 0);
	EXPECT_EQ(r.chip->word(A + 1), 1u);
}

}  // namespace
