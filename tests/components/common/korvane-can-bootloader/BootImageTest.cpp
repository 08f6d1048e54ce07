/*
 * Checks the parts of the bootloader that need no bus: the CRC, the parsing of hex records, and
 * the memory images built from them. A test composes record lines, writes them to a file and has
 * hexboot parse them into an stm_mem or a pic_mem. After data_to_transmit(), the written pages are
 * listed in pic_mem_addr with their bytes in picmem, from which version, device type and CRC are
 * computed.
 */
#include "KR6040Bootloader.h"
#include "crc32.h"
#include "hexboot.h"
#include "HexImages.h"

#include <gtest/gtest.h>

#include "support/TempRoot.h"

#include <cstdio>
#include <fstream>

namespace {

using heximage::kEof;
using heximage::record;
using heximage::upper;

// Captures standard output for the whole of each test, so a test in this fixture must not start a
// capture of its own.
class Image : public ::testing::Test {
protected:
	// The counter gives each call its own file, so one test can use several images. Lines end in
	// CR LF, which the reader has to cope with.
	std::string file(const std::vector<std::string>& lines)
	{
		std::string path = root.dir() + "/image" + std::to_string(n++) + ".hex";
		std::ofstream f(path);
		for (const auto& l : lines)
			f << l << "\r\n";
		return path;
	}
	// bootHexFile() comes before bootParseHex(), whose result is handed back: 0 or an error code.
	int parseInto(pic_mem& mem, const std::vector<std::string>& lines)
	{
		hexboot reader(file(lines), {});
		reader.bootHexFile();
		return reader.bootParseHex(&mem);
	}
	int parseInto(stm_mem& mem, const std::vector<std::string>& lines)
	{
		hexboot reader(file(lines), {});
		reader.bootHexFile();
		return reader.bootParseHex(&mem);
	}
	void SetUp() override { testing::internal::CaptureStdout(); }
	void TearDown() override { testing::internal::GetCapturedStdout(); }

	testsupport::TempRoot root;
	int n = 0;
};

// Continues a CRC over count pages of 0xFF bytes, the way a short image is padded. The CRC is
// passed by value, so the caller's copy stays as it was.
uint32_t blanks(uint32_t crc, unsigned count, unsigned size)
{
	std::vector<uint8_t> ff(size, 0xFF);
	for (unsigned i = 0; i < count; ++i)
		crc32(ff.data(), size, &crc);
	return crc;
}

}  // namespace

TEST(Crc32, CheckValueAndChaining)
{
	uint32_t crc = 0;
	crc32("123456789", 9, &crc);
	// The well-known CRC-32 check value for these nine digits. The CRC is read and updated in
	// place, so splitting the text after four bytes must not change the result.
	EXPECT_EQ(crc, 0xCBF43926u);
	uint32_t chained = 0;
	crc32("1234", 4, &chained);
	crc32("56789", 5, &chained);
	EXPECT_EQ(chained, crc);
}

TEST(HexRecord, OnlyWellFormedRecordsAreTaken)
{
	HexRecord r;
	ASSERT_TRUE(HexRecord::parse(record(0, 0x1234, {1, 2, 3, 4}), r));
	EXPECT_EQ(r.address, 0x1234);
	EXPECT_EQ(r.data, std::vector<uint8_t>({1, 2, 3, 4}));
	std::string good = record(0, 0x10, {0xAA, 0xBB});
	std::string badSum = good;
	// Picks a digit that surely differs from the present one, so the checksum is wrong whatever it
	// was.
	badSum.back() = badSum.back() == '0' ? '1' : '0';
	const std::string bad[] = {
		good.substr(1),                  // no colon
		badSum,                          // checksum
		good.substr(0, good.size() - 2), // cut short
		":02001000AXBB00",               // not hexadecimal
		record(6, 0, {}),                // unknown type
		":0400100001",                   // length beyond the line
	};
	for (const auto& line : bad)
		EXPECT_FALSE(HexRecord::parse(line, r)) << line;
}

TEST_F(Image, StmRecordsLandAtTheirFlashOffset)
{
	stm_mem mem(KR6040Bootloader::kStmPages);
	// The upper half 0x0800 makes the address 0x08000004, four bytes into the flash and so word 1.
	// Words are little-endian: 1, 2, 3, 4 reads as 0x04030201.
	ASSERT_EQ(parseInto(mem, {upper(0x0800), record(0, 0x0004, {1, 2, 3, 4, 5, 6}), kEof}), 0);
	EXPECT_EQ(mem.getMem(1), 0x04030201u);
	EXPECT_EQ(mem.getMem(2), 0x00000605u) << "the two bytes after the last whole group are kept";
	EXPECT_EQ(mem.groupsWritten(), 1u);
	stm_mem far(KR6040Bootloader::kStmPages);
	EXPECT_EQ(parseInto(far, {upper(0x0804), record(0, 0x0000, {1, 2, 3, 4}), kEof}), pic_mem::kOutOfBounds);
	stm_mem below(KR6040Bootloader::kStmPages);
	EXPECT_EQ(parseInto(below, {upper(0x0000), record(0, 0x0000, {1, 2, 3, 4}), kEof}), pic_mem::kOutOfBounds);
}

// STM32 records go in byte by byte at any alignment; one that reaches past
// the end of the flash image is refused, never written beyond it.
TEST_F(Image, StmUnalignedRecordsAreKeptAndBoundedByTheImageEnd)
{
	struct Case {
		const char* name;
		std::vector<std::string> lines;
		int rc;
		uint16_t word;
		uint32_t value;
	} cases[] = {
		{"three bytes at an odd address", {upper(0x0800), record(0, 0x0005, {1, 2, 3}), kEof}, 0, 1, 0x03020100u},
		{"the last two bytes of the flash", {upper(0x0803), record(0, 0xFFFE, {0xAA, 0xBB}), kEof}, 0, 0xFFFF,
		 0xBBAA0000u},
		{"four bytes from two before the end",
		 {upper(0x0803), record(0, 0xFFFE, {1, 2, 3, 4}), kEof},
		 pic_mem::kOutOfBounds,
		 0xFFFF,
		 0u},
		{"one byte just past the end", {upper(0x0804), record(0, 0x0000, {1}), kEof}, pic_mem::kOutOfBounds, 0, 0u},
	};
	// Offsets 5 to 7 fill the upper three bytes of word 1, so its lowest byte stays 0. In the
	// refused case that straddles the end, word 0xFFFF stays 0: not even the two bytes that would
	// fit are kept.
	for (const Case& c : cases) {
		SCOPED_TRACE(c.name);
		stm_mem mem(KR6040Bootloader::kStmPages);
		EXPECT_EQ(parseInto(mem, c.lines), c.rc);
		EXPECT_EQ(mem.getMem(c.word), c.value);
	}
}

TEST_F(Image, CorruptRecordRefusesTheImage)
{
	stm_mem mem(KR6040Bootloader::kStmPages);
	std::string broken = record(0, 0x0010, {1, 2, 3, 4});
	// Index 10 is the second digit of the first data byte, after the colon and eight header
	// digits.
	broken[10] = 'Z';
	hexboot reader(file({upper(0x0800), record(0, 0, {1, 2, 3, 4}), broken, kEof}), {});
	reader.bootHexFile();
	EXPECT_EQ(reader.bootParseHex(&mem), hexboot::kBadRecord);
	EXPECT_EQ(reader.badLine(), 3u);
}

TEST_F(Image, DspicWordsDropTheirFourthByteAndGetAResetVector)
{
	pic_mem mem(KR6040Bootloader::kDspicPages);
	// Words 256 and 264 of page 0 (program addresses 0x200 and 0x210).
	ASSERT_EQ(parseInto(mem, {record(0, 0x0400, {7, 0x11, 0x22, 0x33}), record(0, 0x0420, {9, 0, 0, 0}), kEof}), 0);
	mem.set_boot_address(KR6040Bootloader::kBootAddress);
	mem.data_to_transmit();
	ASSERT_EQ(mem.pic_mem_addr, std::vector<uint32_t>({0}));
	// 1024 words of three bytes each. Word 256 therefore starts at byte 768, and its third byte,
	// 0x22, is the last one kept.
	ASSERT_EQ(mem.picmem.size(), 3072u);
	EXPECT_EQ(mem.picmem[0], 0x00);  // GOTO 0x800: low byte, high byte, opcode
	EXPECT_EQ(mem.picmem[1], 0x08);
	EXPECT_EQ(mem.picmem[2], 0x04);
	EXPECT_EQ(mem.picmem[256 * 3 + 2], 0x22);
	EXPECT_EQ(KR6040Bootloader::KR6040ComputeSWVersion(mem), 7);
	EXPECT_EQ(KR6040Bootloader::KR6040ComputeDeviceType(mem), 9);
	// Page 0 is the first and the last written page: only blank blocks.
	EXPECT_EQ(KR6040Bootloader::KR6040ComputeCRC(mem, 16), blanks(0, 15, 3072));
}

TEST_F(Image, StmCrcSpansAllButTheLastPageAndPadsToTheCount)
{
	std::vector<std::string> lines = {upper(0x0800)};
	// Each page starts with a different byte, so a CRC taken over the pages in the wrong order
	// would not match.
	for (int page = 0; page < 5; ++page)
		lines.push_back(record(0, static_cast<uint16_t>(page * 2048), {uint8_t(page + 1), 0, 0, 0}));
	lines.push_back(upper(0x0803));
	lines.push_back(record(0, 0xF7F8, {3, 0, 0, 0, 5, 0, 0, 0}));  // version, device type
	lines.push_back(kEof);
	stm_mem mem(KR6040Bootloader::kStmPages);
	ASSERT_EQ(parseInto(mem, lines), 0);
	mem.data_to_transmit();
	// Only written pages are listed: these five and the one holding version and device type, with
	// none for the gap between them.
	ASSERT_EQ(mem.pic_mem_addr.size(), 6u);
	EXPECT_EQ(KR6040Bootloader::KR6040ComputeSWVersion(mem), 3);
	EXPECT_EQ(KR6040Bootloader::KR6040ComputeDeviceType(mem), 5);
	uint32_t pages = 0;
	crc32(mem.picmem.data(), 5 * 2048, &pages);  // list positions 0-4, not the last (page 127)
	// The count includes the real pages: 5 + 11 = 16 here and 5 + 114 = 119 below.
	EXPECT_EQ(KR6040Bootloader::KR6040ComputeCRC(mem, 16), blanks(pages, 11, 2048));
	EXPECT_EQ(KR6040Bootloader::KR6040ComputeCRC(mem, 119), blanks(pages, 114, 2048));
}

TEST_F(Image, SummaryOfAnImageFile)
{
	std::string path = file({upper(0x0800), record(0, 0, {1, 2, 3, 4}), upper(0x0803),
				 record(0, 0xF7F8, {0x21, 0, 0, 0, 0x42, 0, 0, 0}), kEof});
	sFirmwareData d = KR6040Bootloader::KR6040GetFirmwareData(path, true);
	EXPECT_EQ(d.uSwVersion, 0x21);
	EXPECT_EQ(d.uDevType, 0x42);
	uint32_t crc = 0;
	stm_mem mem(KR6040Bootloader::kStmPages);
	// Leaves out the version record on purpose. The file has two written pages and its CRC skips
	// the last, so one real page and 15 blank ones remain.
	ASSERT_EQ(parseInto(mem, {upper(0x0800), record(0, 0, {1, 2, 3, 4}), kEof}), 0);
	mem.data_to_transmit();
	crc32(mem.picmem.data(), 2048, &crc);
	EXPECT_EQ(d.uCRC, blanks(crc, 15, 2048));
}
