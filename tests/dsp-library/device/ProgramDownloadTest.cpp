// Program downloads pinned on the simulated chip's block journal and the
// fake clock, with images generated at their sizes under the test root.
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "ChipRoot.h"
#include "platform/Clock.h"
#include "zeltadsp/ProgramDownload.h"

using namespace std::chrono_literals;
using ::testing::HasSubstr;
using zeltadsp::DspBlockWrite;
using zeltadsp::SimulatedDspImage;

namespace {

// Image bytes: a pattern of the file's own, so each image hashes apart.
std::vector<uint8_t> pattern(uint32_t size, uint8_t seed)
{
	std::vector<uint8_t> out(size);
	// The factor 7 is odd, so the bytes run through all 256 values before repeating, and a
	// different seed shifts the whole sequence.
	for (uint32_t i = 0; i < size; i++)
		out[i] = static_cast<uint8_t>(i * 7 + seed);
	return out;
}

// Builds the journal entry expected for a 16-bit register write, high byte first: 0x1CFF is hashed
// as the bytes 1C FF with a length of 2. Comparing entries therefore checks the address, the size
// and, through the hash, the content.
DspBlockWrite reg(uint16_t address, uint16_t value)
{
	const uint8_t bytes[2] = {static_cast<uint8_t>(value >> 8), static_cast<uint8_t>(value)};
	return {address, 2, SimulatedDspImage::blockHash(bytes, 2)};
}

DspBlockWrite image(uint16_t address, const std::vector<uint8_t>& bytes)
{
	return {address, static_cast<uint32_t>(bytes.size()), SimulatedDspImage::blockHash(bytes.data(), bytes.size())};
}

// What differs between the programs sharing one download sequence; expected824 merges these fields
// with the common writes.
struct Program824 {
	const char* name;
	int (*download)();
	uint32_t programBytes, paramBytes, dataBytes;
	bool dataFromFile;
	std::vector<DspBlockWrite> power;	  // POWER_ENABLE0, 1 and the extra registers
	std::vector<uint16_t> serial;		  // SERIAL_BYTE_k_0
	bool mixer;
	// Block writes plus pauses. For AMP4 that is 12 start-up, 2 power, 24 routing, 8 serial, 3
	// memory and 6 closing writes, 55 in all, and 4 pauses make 59.
	size_t calls;
};

// The order of the rows matters: the missing-image test takes AMPG1 by its index 1.
const std::vector<Program824>& programs824()
{
	static const std::vector<Program824> table = {
		{"AMP4", AMP4::default_download_IC_1, 11536, 8332, 3776, false,
		 {reg(0xF050, 0x1CFF), reg(0xF051, 0x0019)},
		 {0x9000, 0x9002, 0x9000, 0x9302, 0x9000, 0x9302, 0x9000, 0x9002}, false, 59},
		{"AMPG1", AMPG1::default_download_IC_1, 12512, 9284, 14736, true,
		 {reg(0xF050, 0x1CFF), reg(0xF051, 0x0019)},
		 {0x9000, 0x9002, 0x9000, 0x9002, 0x9000, 0x9302, 0x9000, 0x9002}, false, 59},
		{"AMPG2", AMPG2::default_download_IC_1, 13692, 9532, 14944, true,
		 {reg(0xF050, 0x1CFF), reg(0xF051, 0x0019), reg(0xF510, 7), reg(0xF511, 7), reg(0xF512, 7),
		  reg(0xF513, 7), reg(0xF516, 1), reg(0xF517, 1), reg(0xF518, 1)},
		 {0x9301, 0x9302, 0x9000, 0x9002, 0x9301, 0x9302, 0x9000, 0x9002}, false, 66},
		{"MIXER", MIXER::default_download_IC_1, 14480, 7900, 4992, false,
		 {reg(0xF050, 0x1FFF), reg(0xF051, 0x001F), reg(0xF100, 0x0081), reg(0xF140, 0x0005)},
		 {0x9001, 0x9000, 0x4800, 0x9022, 0x9001, 0x9000, 0x9000, 0x9022}, true, 62},
		{"PWXXX", PWXXX::default_download_IC_1, 15248, 9360, 4432, false,
		 {reg(0xF050, 0x1CFF), reg(0xF051, 0x0019), reg(0xF516, 0x0006)},
		 {0x9301, 0x9000, 0x9000, 0x9022, 0x9301, 0x9000, 0x9000, 0x9022}, false, 60},
	};
	return table;
}

// A program of the shorter, five-block sequence. coreFirst is written to 0x081C before the images
// and coreLast after them; in this table coreLast is coreFirst plus 4, as in 0x01D8 and 0x01DC.
struct Program1701 {
	const char* name;
	int (*download)();
	uint32_t programBytes;
	uint16_t coreFirst, coreLast;
};

const std::vector<Program1701>& programs1701()
{
	static const std::vector<Program1701> table = {
		{"OBX7", OBX7::default_download_IC_1, 2560, 0x0018, 0x001C},
		{"KRZR25", KRZR25::default_download_IC_1, 5120, 0x01D8, 0x01DC},
		{"KRLNK25P2", KRLNK25P2::default_download_IC_1, 5120, 0x01D8, 0x01DC},
		{"KRRKT07", KRRKT07::default_download_IC_1, 5120, 0x01D8, 0x01DC},
		{"KRZR450P", KRZR450P::default_download_IC_1, 5120, 0x01D8, 0x01DC},
		{"KRZR45", KRZR45::default_download_IC_1, 5120, 0x01D8, 0x01DC},
		{"KRZR55", KRZR55::default_download_IC_1, 5120, 0x0158, 0x015C},
		{"M730V2", M730V2::default_download_IC_1, 2560, 0x0018, 0x001C},
		{"M730V3", M730V3::default_download_IC_1, 5120, 0x0018, 0x001C},
	};
	return table;
}

class ProgramDownload : public ::testing::Test {
protected:
	// Members are built in declaration order, so clock exists before scoped receives it, and
	// scoped is destroyed before clock.
	ProgramDownload() : scoped(clock) {}

	// Writes every image file of program; returns the bytes by file name.
	std::vector<std::vector<uint8_t>> install(const std::string& program, uint16_t coreFirst = 0)
	{
		std::vector<std::vector<uint8_t>> out;
		// The seed grows with each image, so two images of equal size still differ in content and
		// a swapped pair would show in the hashes.
		uint8_t seed = 1;
		for (const auto& f : zeltadsp::dspProgramImages(program)) {
			auto bytes = pattern(f.size, seed++);
			if (f.path.find("HWCONFIGURATION") != std::string::npos) {
				// The download refuses a hardware configuration that does not begin with the core
				// value, so the pattern's first two bytes are replaced by coreFirst, high byte
				// first.
				bytes[0] = static_cast<uint8_t>(coreFirst >> 8);
				bytes[1] = static_cast<uint8_t>(coreFirst);
			}
			r.root.write(f.path, std::string(bytes.begin(), bytes.end()));
			out.push_back(bytes);
		}
		return out;
	}

	std::vector<std::chrono::nanoseconds> pauses() const { return clock.sleeps(); }

	ChipRoot r;
	platform::FakeClock clock;
	platform::ScopedClock scoped;
};

// Builds the complete expected journal in write order. The files are taken by position: 0 is the
// program, 1 the parameters and 2, where there is one, the data. A change to the order of
// dspProgramImages would therefore break the expectations here.
std::vector<DspBlockWrite> expected824(const Program824& p, const std::vector<std::vector<uint8_t>>& files)
{
	std::vector<DspBlockWrite> w = {reg(0xF890, 0), reg(0xF890, 1), reg(0xF400, 0), reg(0xF400, 1),
					 reg(0xF403, 0), reg(0xF403, 1), reg(0xF003, 0), reg(0xF000, 0x60),
					 reg(0xF001, 2),  reg(0xF002, 1),  reg(0xF005, 5), reg(0xF003, 1)};
	w.insert(w.end(), p.power.begin(), p.power.end());
	// These are 24 consecutive registers from 0xF180, expected to hold 2; for the mixer, k = 16
	// makes 0xF190 the one exception with 1.
	for (uint16_t k = 0; k < 24; k++)
		w.push_back(reg(static_cast<uint16_t>(0xF180 + k), p.mixer && k == 16 ? 1 : 2));
	// The serial registers lie 4 apart, so k = 7 lands on 0xF21C.
	for (uint16_t k = 0; k < 8; k++)
		w.push_back(reg(static_cast<uint16_t>(0xF200 + 4 * k), p.serial[k]));
	if (p.mixer)
		w.push_back(reg(0xF604, 1));
	w.push_back(image(0xC000, files[0]));
	w.push_back(image(0x0000, files[1]));
	// Programs without a data file still have their data memory written, as dataBytes zeros in one
	// block.
	w.push_back(image(0x6000, p.dataFromFile ? files[2] : std::vector<uint8_t>(p.dataBytes, 0)));
	for (auto x : {reg(0xF403, 0), reg(0xF404, 0), reg(0xF401, 2), reg(0xF402, 0), reg(0xF402, 1),
		       reg(0xF400, 0)})
		w.push_back(x);
	return w;
}

TEST_F(ProgramDownload, EachWriteOfThe824ProgramsReachesTheChipInOrder)
{
	for (const auto& p : programs824()) {
		SCOPED_TRACE(p.name);
		const auto files = install(p.name);
		ASSERT_EQ(files[0].size(), p.programBytes);
		ASSERT_EQ(files[1].size(), p.paramBytes);
		// The programs share one clock and one chip, so the pauses are cleared and the journal is
		// marked before each download; otherwise earlier rows would be counted again.
		clock.clearSleeps();
		const auto mark = r.chip->blockMark();
		testing::internal::CaptureStderr();
		EXPECT_EQ(p.download(), 0);
		EXPECT_EQ(testing::internal::GetCapturedStderr(),
			  "Delay mS 255\nDelay mS 255\nDelay mS 255\nDelay mS 1\n");
		const auto writes = r.chip->blocksSince(mark);
		EXPECT_EQ(writes, expected824(p, files));
		EXPECT_THAT(pauses(), ::testing::ElementsAre(255ms, 255ms, 255ms, 1ms));
		// Ties the two records to the table: AMPG2 has seven more power writes than AMP4, hence 66
		// instead of 59.
		EXPECT_EQ(writes.size() + pauses().size(), p.calls);
		EXPECT_EQ(r.chip->reg(0xF400), 0) << "out of hibernation";
		EXPECT_EQ(r.chip->reg(0xF402), 1) << "core started";
	}
}

TEST_F(ProgramDownload, The1701ProgramsWriteFiveBlocksAroundTheCoreRegister)
{
	for (const auto& p : programs1701()) {
		SCOPED_TRACE(p.name);
		const auto files = install(p.name, p.coreFirst);
		ASSERT_EQ(files[0].size(), p.programBytes);
		const auto mark = r.chip->blockMark();
		clock.clearSleeps();
		EXPECT_EQ(p.download(), 0);
		// The third image goes to 0x081C, the address of the core register itself, so its first
		// two bytes write coreFirst there again before the closing write sets coreLast.
		EXPECT_EQ(r.chip->blocksSince(mark),
			  std::vector<DspBlockWrite>({reg(0x081C, p.coreFirst), image(0x0400, files[0]),
						      image(0x0000, files[1]), image(0x081C, files[2]),
						      reg(0x081C, p.coreLast)}));
		EXPECT_EQ(files[1].size(), 4096u);
		EXPECT_EQ(files[2].size(), 24u);
		EXPECT_TRUE(pauses().empty());
	}
}

TEST_F(ProgramDownload, AMissingImageIsNamedAndTheOtherStepsStillRun)
{
	const auto files = install("AMPG1");
	const std::string program = "/lib/firmware/zeltadsp/AMPG1/Program_Data_IC_1.bin";
	std::remove(r.root.path(program).c_str());
	const auto mark = r.chip->blockMark();
	testing::internal::CaptureStderr();
	testing::internal::CaptureStdout();
	EXPECT_EQ(AMPG1::default_download_IC_1(), 1);
	const std::string out = testing::internal::GetCapturedStdout();
	const std::string err = testing::internal::GetCapturedStderr();
	EXPECT_THAT(err, HasSubstr("DSP image " + program + ": missing (expected 12512 bytes)\n"));
	EXPECT_EQ(out, "DSP program AMPG1: download incomplete\n");
	auto expected = expected824(programs824()[1], files);
	// Dropping the one write to 0xC000 from AMPG1's 55 leaves 54: a missing file costs its own
	// block, while the remaining writes and the four pauses stay in order.
	std::erase_if(expected, [](const DspBlockWrite& w) { return w.address == 0xC000; });
	ASSERT_EQ(expected.size(), 54u);
	EXPECT_EQ(r.chip->blocksSince(mark), expected);
	EXPECT_EQ(pauses().size(), 4u);
}

TEST_F(ProgramDownload, WrongImagesAreRefusedWithTheExpectedSize)
{
	install("KRZR45", 0x01D8);
	// One byte short of the required 4096, so an exact size check is needed to catch it.
	r.root.write("/lib/firmware/zeltadsp/KRZR45/Param_Data_IC_1.bin", std::string(4095, '\0'));
	// A hardware configuration that does not start with the core value.
	r.root.write("/lib/firmware/zeltadsp/KRZR45/R3_HWCONFIGURATION_IC_1_Default.bin", std::string(24, '\x01'));
	const auto mark = r.chip->blockMark();
	testing::internal::CaptureStderr();
	EXPECT_EQ(KRZR45::default_download_IC_1(), 1);
	const std::string err = testing::internal::GetCapturedStderr();
	EXPECT_THAT(err, HasSubstr("DSP image /lib/firmware/zeltadsp/KRZR45/Param_Data_IC_1.bin: 4095 bytes "
				   "(expected 4096 bytes)\n"));
	EXPECT_THAT(err, HasSubstr("DSP image /lib/firmware/zeltadsp/KRZR45/R3_HWCONFIGURATION_IC_1_Default.bin: "
				   "does not begin with 0x01D8\n"));
	const auto writes = r.chip->blocksSince(mark);
	// Of the five blocks, the parameters and the hardware configuration are refused. The first
	// register write, the program image and the last register write remain, so the sequence runs
	// to its end although the result is 1.
	ASSERT_EQ(writes.size(), 3u);
	EXPECT_EQ(writes.front(), reg(0x081C, 0x01D8));
	EXPECT_EQ(writes[1].address, 0x0400);
	EXPECT_EQ(writes.back(), reg(0x081C, 0x01DC));
}

TEST_F(ProgramDownload, WithoutTheDeviceEveryWriteFailsAndThePausesStillRun)
{
	install("AMP4");
	// 1000 is far more than the 55 writes of AMP4, so none of them succeeds.
	r.chip->failNext(zeltadsp::DspRequest::WriteBlock, 1000);
	testing::internal::CaptureStderr();
	testing::internal::CaptureStdout();
	EXPECT_EQ(AMP4::default_download_IC_1(), 1);
	// Ends the capture begun above; the text is dropped because this test checks stderr alone.
	testing::internal::GetCapturedStdout();
	const std::string err = testing::internal::GetCapturedStderr();
	EXPECT_THAT(err, HasSubstr("Delay mS 255\n"));
	EXPECT_THAT(err, HasSubstr("Delay mS 1\n"));
	EXPECT_THAT(pauses(), ::testing::ElementsAre(255ms, 255ms, 255ms, 1ms));
	// Sets the number of pending failures back to 0, as most of the 1000 are still left.
	r.chip->failNext(zeltadsp::DspRequest::WriteBlock, 0);
}

TEST(ProgramImages, EveryProgramNamesItsImageFiles)
{
	// The 14 names match the five rows of programs824 plus the nine of programs1701.
	EXPECT_EQ(zeltadsp::dspProgramNames().size(), 14u);
	for (const auto& name : zeltadsp::dspProgramNames()) {
		const auto files = zeltadsp::dspProgramImages(name);
		EXPECT_GE(files.size(), 2u) << name;
		// rfind with position 0 can match only at the start, so this is a prefix test: an image
		// path has to lie in the directory of its own program.
		for (const auto& f : files)
			EXPECT_EQ(f.path.rfind("/lib/firmware/zeltadsp/" + name + "/", 0), 0u) << f.path;
	}
	EXPECT_TRUE(zeltadsp::dspProgramImages("NOPE").empty());
}

}  // namespace
