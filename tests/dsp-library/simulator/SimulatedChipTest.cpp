// The simulated chip's own behaviour, as tests of every block rely on it.
#include <stdexcept>
#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "ChipRoot.h"
#include "zeltadsp/Volume.h"
#include "zeltadsp/ZeltaDSPIOCTRL.h"

using ::testing::ElementsAre;
using zeltadsp::DspRequest;
using zeltadsp::DspWordWrite;
using zeltadsp::SimulatedDspImage;

namespace {

class SimulatedChip : public ::testing::Test {
protected:
	// Tests write through the library's driver and inspect the result through r.chip, which looks
	// at the same simulated chip.
	ZeltaDSPIOCTRL* dsp() { return ZeltaDSPIOCTRL::getInstance(); }
	ChipRoot r;
};

TEST_F(SimulatedChip, A1701TransferMovesOnlySlotsAddressedSinceTheLastOne)
{
	const uint32_t words[2] = {0x111, 0x222};
	// Fills slots 20 and 21. The next transfer addresses only slot 30, so neither may appear in
	// the journal again.
	dsp()->dsp_writebiquad1701(0, 20, 2, words);
	const auto mark = r.chip->mark();
	dsp()->dsp_writeparam1701(0, 30, 0x333);
	EXPECT_THAT(r.chip->writesSince(mark), ElementsAre(DspWordWrite{30, 0x333}));
	EXPECT_EQ(r.chip->word(21), 0x222u);
}

TEST_F(SimulatedChip, DataCaptureAnswersForTheLastCaptureAddress)
{
	// Only the low 24 bits are kept, and a read returns them in the upper three bytes: 0xFFABCDEF
	// becomes 0xABCDEF, then 0xABCDEF00.
	r.chip->setCapture(0x0102, 0xFFABCDEF);
	EXPECT_EQ(r.chip->capture(0x0102), 0xABCDEFu);
	EXPECT_EQ(dsp()->dsp_readdatacap(0, 0x0102), 0xABCDEF00u);
	EXPECT_EQ(dsp()->dsp_readdatacap(0, 0x0103), 0u);
}

TEST_F(SimulatedChip, TwoByteBlocksAreRegisters)
{
	const uint8_t core[2] = {0x00, 0x1C};
	EXPECT_EQ(dsp()->dsp_writeblock(0, 0x081C, 2, core), 0);
	EXPECT_EQ(r.chip->reg(0x081C), 0x001C);
	// Ten bytes are two cells of five: a leading byte, then a 32-bit word with its highest byte
	// first.
	const uint8_t cells[10] = {0, 1, 2, 3, 4, 0, 5, 6, 7, 8};
	EXPECT_EQ(dsp()->dsp_writeblock(0, 0x0400, 10, cells), 0);
	EXPECT_EQ(r.chip->word(0x0400), 0x01020304u);
	EXPECT_EQ(r.chip->word(0x0401), 0x05060708u);
}

TEST_F(SimulatedChip, CreatingAgainPowersUpTheChipForProcessesThatMapIt)
{
	dsp()->dsp_writeparam(0, 5, 0x1234);
	dsp()->dsp_enable_alsa_mute(0, false);
	// These failures are never used up. They must vanish with the power-up, or the write of 0x42
	// below would fail.
	r.chip->failNext(DspRequest::Any, 3);
	ASSERT_TRUE(SimulatedDspImage::createAtDevicePath());
	// r.chip was mapped before the image was created again, so it must see the cleared state
	// through its old mapping.
	EXPECT_EQ(r.chip->word(5), 0u);
	EXPECT_TRUE(r.chip->muteFlag(0));
	EXPECT_EQ(r.chip->requests(DspRequest::Any), 0u);
	EXPECT_EQ(dsp()->dsp_writeparam(0, 5, 0x42), 0);
	EXPECT_EQ(r.chip->word(5), 0x42u);
}

TEST_F(SimulatedChip, MappingSomethingElseThrows)
{
	EXPECT_THROW(SimulatedDspImage(r.root.path("/dev/none")), std::runtime_error);
	r.root.write("/dev/text", "hello");
	EXPECT_THROW(SimulatedDspImage(r.root.path("/dev/text")), std::runtime_error);
}

TEST_F(SimulatedChip, TheJournalKeepsTheLatestWrites)
{
	const auto mark = r.chip->mark();
	// Ten writes more than the journal holds: values 0 to 9 are dropped and 10 becomes the oldest.
	const unsigned total = SimulatedDspImage::kWriteLogSize + 10;
	for (unsigned n = 0; n < total; n++)
		dsp()->dsp_writeparam(0, 7, n);
	const auto writes = r.chip->writesSince(mark);
	ASSERT_EQ(writes.size(), SimulatedDspImage::kWriteLogSize);
	EXPECT_EQ(writes.front().value, 10u);
	EXPECT_EQ(writes.back().value, total - 1);
}

// The driver instance is obtained once before any thread starts, so the threads do not compete to
// create it.
TEST_F(SimulatedChip, FadeThreadsAndTheOwnerWriteConcurrently)
{
	// Each thread owns its blocks, as channel-volume fades do.
	dsp();
	std::vector<std::thread> threads;
	for (uint16_t t = 0; t < 4; t++)
		threads.emplace_back([t] {
			Volume v(static_cast<uint16_t>(100 + t), 0, t % 2 == 1, false);
			for (int16_t dB = -144; dB <= 24; dB++)
				v.mSetVoume(dB);
			v.mSetVoume(static_cast<int16_t>(-t));
		});
	for (auto& th : threads)
		th.join();
	for (uint16_t t = 0; t < 4; t++)
		EXPECT_EQ(r.chip->word(static_cast<uint16_t>(100 + t)),
			  gainWord(-t, t % 2 == 1)) << t;
	// -144 to 24 dB is 169 values, and the final setting makes 170 writes per thread. Construction
	// adds none.
	EXPECT_EQ(r.chip->requests(DspRequest::Any), 4u * 170u);
}

}  // namespace
