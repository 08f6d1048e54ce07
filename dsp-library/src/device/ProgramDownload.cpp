/*
 * Loads a named program into the DSP and lists the image files that program needs. Two static
 * tables hold what differs between programs, one for each chip family, and the family decides
 * which register sequence runs. A Download object carries out the steps through the shared
 * ZeltaDSPIOCTRL object and turns the remembered failures into a result of 0 or 1. The macro at
 * the end gives each program its own namespace with a download function that looks the program up
 * by name.
 */
#include "zeltadsp/ProgramDownload.h"

#include <array>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <optional>

#include "platform/Paths.h"
#include "zeltadsp/CLog.h"
#include "zeltadsp/ZeltaDSPIOCTRL.h"

namespace zeltadsp {
namespace {

struct RegisterValue {
	uint16_t address;
	uint16_t value;
};

// What sets one 8.24 program apart from the others.
struct Program824 {
	const char* name;
	uint32_t programBytes;
	uint32_t paramBytes;
	uint32_t dataBytes;
	bool dataFromFile;  // else all zero
	uint16_t power0;
	uint16_t power1;
	// Written in this order, after the two power registers and before the 0xF180 block.
	std::vector<RegisterValue> extra;
	// Value for register 0xF190 alone; the other 23 registers of that block get 0x0002.
	uint16_t sout16;
	// One value for each register 0xF200, 0xF204 and so on up to 0xF21C.
	std::array<uint16_t, 8> serialBytes;
	bool spdifRestart;
};

struct Program1701 {
	const char* name;
	uint32_t programBytes;
	// Written before the images, and also the value the hardware image has to begin with. In every
	// row coreLast is coreFirst plus 4, for example 0x0018 and 0x001C.
	uint16_t coreFirst;
	uint16_t coreLast;
};

constexpr uint16_t kProgram824 = 0xC000;
// Parameter images go to address 0 in both families.
constexpr uint16_t kParam = 0x0000;
constexpr uint16_t kData824 = 0x6000;
constexpr uint16_t kProgram1701 = 0x0400;
constexpr uint16_t kCoreRegister1701 = 0x081C;
constexpr uint32_t kParam1701Bytes = 4096;
constexpr uint32_t kHwConfig1701Bytes = 24;

const std::vector<Program824>& programs824()
{
	// Built once and never changed, so the pointers handed out by find824 and the name pointers
	// kept by Download stay valid.
	static const std::vector<Program824> table = {
		{"AMP4", 11536, 8332, 3776, false, 0x1CFF, 0x0019, {}, 0x0002,
		 {0x9000, 0x9002, 0x9000, 0x9302, 0x9000, 0x9302, 0x9000, 0x9002}, false},
		{"AMPG1", 12512, 9284, 14736, true, 0x1CFF, 0x0019, {}, 0x0002,
		 {0x9000, 0x9002, 0x9000, 0x9002, 0x9000, 0x9302, 0x9000, 0x9002}, false},
		{"AMPG2", 13692, 9532, 14944, true, 0x1CFF, 0x0019,
		 {{0xF510, 0x0007}, {0xF511, 0x0007}, {0xF512, 0x0007}, {0xF513, 0x0007},
		  {0xF516, 0x0001}, {0xF517, 0x0001}, {0xF518, 0x0001}},
		 0x0002, {0x9301, 0x9302, 0x9000, 0x9002, 0x9301, 0x9302, 0x9000, 0x9002}, false},
		{"MIXER", 14480, 7900, 4992, false, 0x1FFF, 0x001F, {{0xF100, 0x0081}, {0xF140, 0x0005}}, 0x0001,
		 {0x9001, 0x9000, 0x4800, 0x9022, 0x9001, 0x9000, 0x9000, 0x9022}, true},
		{"PWXXX", 15248, 9360, 4432, false, 0x1CFF, 0x0019, {{0xF516, 0x0006}}, 0x0002,
		 {0x9301, 0x9000, 0x9000, 0x9022, 0x9301, 0x9000, 0x9000, 0x9022}, false},
	};
	return table;
}

const std::vector<Program1701>& programs1701()
{
	static const std::vector<Program1701> table = {
		{"OBX7", 2560, 0x0018, 0x001C},	 {"KRZR25", 5120, 0x01D8, 0x01DC},
		{"KRLNK25P2", 5120, 0x01D8, 0x01DC}, {"KRRKT07", 5120, 0x01D8, 0x01DC},
		{"KRZR450P", 5120, 0x01D8, 0x01DC},	 {"KRZR45", 5120, 0x01D8, 0x01DC},
		{"KRZR55", 5120, 0x0158, 0x015C},	 {"M730V2", 2560, 0x0018, 0x001C},
		{"M730V3", 5120, 0x0018, 0x001C},
	};
	return table;
}

// Names must match exactly, including case; an unknown name gives null, which callers use to try
// the other table.
const Program824* find824(std::string_view name)
{
	for (const auto& p : programs824())
		if (name == p.name)
			return &p;
	return nullptr;
}

const Program1701* find1701(std::string_view name)
{
	for (const auto& p : programs1701())
		if (name == p.name)
			return &p;
	return nullptr;
}

// For AMP4 and Param_Data_IC_1 this gives /lib/firmware/zeltadsp/AMP4/Param_Data_IC_1.bin.
// Download::image passes it through platform::path before opening, while dspProgramImages returns
// it as it is.
std::string imagePath(std::string_view program, const char* image)
{
	return "/lib/firmware/zeltadsp/" + std::string(program) + "/" + image + ".bin";
}

// One download: every step runs; any failure is remembered.
class Download {
public:
	explicit Download(const char* program) : program_(program), dsp_(ZeltaDSPIOCTRL::getInstance()) {}

	void reg(uint16_t address, uint16_t value)
	{
		// High byte first: 0x1CFF goes out as 0x1C, 0xFF.
		const uint8_t bytes[2] = {static_cast<uint8_t>(value >> 8), static_cast<uint8_t>(value)};
		block(address, bytes, 2);
	}
	void pause(uint16_t ms)
	{
		// Same byte order as dsp_writedelay decodes, so 255 becomes 0x00, 0xFF and waits 255 ms.
		const uint8_t bytes[2] = {static_cast<uint8_t>(ms >> 8), static_cast<uint8_t>(ms)};
		dsp_->dsp_writedelay(0, 2, bytes);
	}
	void block(uint16_t address, const uint8_t* bytes, uint32_t length)
	{
		if (dsp_->dsp_writeblock(0, address, length, bytes) != 0)
			failed_ = true;
	}
	// The image file's bytes, or nothing (reported) when it is missing or
	// of the wrong size.
	std::optional<std::vector<uint8_t>> image(const char* name, uint32_t size)
	{
		const std::string file = imagePath(program_, name);
		std::ifstream in(platform::path(file), std::ios::binary);
		if (!in) {
			std::fprintf(stderr, "DSP image %s: missing (expected %u bytes)\n", file.c_str(), size);
			failed_ = true;
			return std::nullopt;
		}
		std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
		// The size has to match exactly, because imageBlock sends the table's size and not the
		// file's; a shorter file would otherwise be read past its end.
		if (bytes.size() != size) {
			std::fprintf(stderr, "DSP image %s: %zu bytes (expected %u bytes)\n", file.c_str(),
				     bytes.size(), size);
			failed_ = true;
			return std::nullopt;
		}
		return bytes;
	}
	void imageBlock(uint16_t address, const char* name, uint32_t size)
	{
		// A refused image skips only its own block; image() has already recorded the failure.
		if (auto bytes = image(name, size))
			block(address, bytes->data(), size);
	}
	void refuse(const std::string& line)
	{
		std::fprintf(stderr, "%s\n", line.c_str());
		failed_ = true;
	}
	int finish()
	{
		if (!failed_)
			return 0;
		CLog::Write(4, "DSP program %s: download incomplete\n", program_);
		return 1;
	}
	const char* program() const { return program_; }

private:
	// Not owned; points at a name in one of the static tables.
	const char* program_;
	ZeltaDSPIOCTRL* dsp_;
	bool failed_ = false;
};

// Resets the chip, sets up clock, power and serial ports, fills the three memories and only then
// starts the core, so that the core does not run on half-loaded memory.
int run824(const Program824& p)
{
	Download d(p.name);
	d.reg(0xF890, 0x0000);	// soft reset
	d.reg(0xF890, 0x0001);
	d.pause(255);
	d.reg(0xF400, 0x0000);	// hibernate
	d.reg(0xF400, 0x0001);
	d.pause(255);
	d.reg(0xF403, 0x0000);	// kill core
	d.reg(0xF403, 0x0001);
	// The PLL stays off while its control, source and MCLK registers change. The later write of 1
	// turns it on, and the pause after it lets the clock settle before the blocks that depend on
	// it are powered.
	d.reg(0xF003, 0x0000);	// PLL enable
	d.reg(0xF000, 0x0060);	// PLL control 0
	d.reg(0xF001, 0x0002);	// PLL control 1
	d.reg(0xF002, 0x0001);	// PLL clock source
	d.reg(0xF005, 0x0005);	// MCLK out
	d.reg(0xF003, 0x0001);	// PLL enable
	d.pause(255);
	d.reg(0xF050, p.power0);
	d.reg(0xF051, p.power1);
	for (const auto& r : p.extra)
		d.reg(r.address, r.value);
	// Covers 0xF180 to 0xF197; k = 16 is 0xF190.
	for (uint16_t k = 0; k < 24; k++)
		d.reg(static_cast<uint16_t>(0xF180 + k), k == 16 ? p.sout16 : 0x0002);
	// The registers lie four apart: k = 1 is 0xF204, k = 7 is 0xF21C.
	for (uint16_t k = 0; k < 8; k++)
		d.reg(static_cast<uint16_t>(0xF200 + 4 * k), p.serialBytes[k]);
	if (p.spdifRestart)
		d.reg(0xF604, 0x0001);
	d.imageBlock(kProgram824, "Program_Data_IC_1", p.programBytes);
	d.imageBlock(kParam, "Param_Data_IC_1", p.paramBytes);
	if (p.dataFromFile) {
		d.imageBlock(kData824, "DM1_DATA_Data_IC_1", p.dataBytes);
	} else {
		// Without a data file the memory is still overwritten, so nothing from an earlier program
		// remains; AMP4 gets 3776 zero bytes.
		const std::vector<uint8_t> zero(p.dataBytes, 0);
		d.block(kData824, zero.data(), p.dataBytes);
	}
	d.reg(0xF403, 0x0000);	// kill core
	d.reg(0xF404, 0x0000);	// start address
	d.reg(0xF401, 0x0002);	// start pulse
	d.reg(0xF402, 0x0000);	// start core
	d.reg(0xF402, 0x0001);
	d.pause(1);
	// Comes last, after the core has been started and given 1 ms.
	d.reg(0xF400, 0x0000);	// out of hibernation
	return d.finish();
}

// Writes the first core value, loads program, parameters and hardware registers, then writes the
// final core value. The hardware image covers the core register too, so coreLast has to follow it
// or the image would put coreFirst back.
int run1701(const Program1701& p)
{
	Download d(p.name);
	d.reg(kCoreRegister1701, p.coreFirst);
	d.imageBlock(kProgram1701, "Program_Data_IC_1", p.programBytes);
	d.imageBlock(kParam, "Param_Data_IC_1", kParam1701Bytes);
	if (auto hw = d.image("R3_HWCONFIGURATION_IC_1_Default", kHwConfig1701Bytes)) {
		// It is written from the core register on, so it starts with the
		// value the first step wrote.
		if ((*hw)[0] == (p.coreFirst >> 8) && (*hw)[1] == (p.coreFirst & 0xFF)) {
			// For KRZR55, with coreFirst 0x0158, this needs the bytes 0x01, 0x58. Reading them
			// needs no length check, since image() returns exactly 24 bytes or nothing.
			d.block(kCoreRegister1701, hw->data(), kHwConfig1701Bytes);
		} else {
			char expected[8];
			std::snprintf(expected, sizeof expected, "0x%04X", p.coreFirst);
			d.refuse("DSP image " + imagePath(p.name, "R3_HWCONFIGURATION_IC_1_Default") +
				 ": does not begin with " + expected);
		}
	}
	d.reg(kCoreRegister1701, p.coreLast);
	return d.finish();
}

// No name is in both tables, so the search order does not matter. An unknown name returns 1
// without touching the chip.
int runProgram(std::string_view name)
{
	if (const auto* p = find824(name))
		return run824(*p);
	if (const auto* p = find1701(name))
		return run1701(*p);
	return 1;
}

}  // namespace

// Uses the same sizes and addresses as run824 and run1701, so a change to an image there has to be
// made here too. Programs with zeroed data memory list no data file, and an unknown name gives an
// empty list.
std::vector<DspImageFile> dspProgramImages(std::string_view program)
{
	if (const auto* p = find824(program)) {
		std::vector<DspImageFile> files = {
			{imagePath(program, "Program_Data_IC_1"), kProgram824, p->programBytes},
			{imagePath(program, "Param_Data_IC_1"), kParam, p->paramBytes}};
		if (p->dataFromFile)
			files.push_back({imagePath(program, "DM1_DATA_Data_IC_1"), kData824, p->dataBytes});
		return files;
	}
	if (const auto* p = find1701(program))
		return {{imagePath(program, "Program_Data_IC_1"), kProgram1701, p->programBytes},
			{imagePath(program, "Param_Data_IC_1"), kParam, kParam1701Bytes},
			{imagePath(program, "R3_HWCONFIGURATION_IC_1_Default"), kCoreRegister1701,
			 kHwConfig1701Bytes}};
	return {};
}

const std::vector<std::string>& dspProgramNames()
{
	// Built on the first call: the five 8.24 programs, then the nine 1701 ones, each in table
	// order.
	static const std::vector<std::string> names = [] {
		std::vector<std::string> out;
		for (const auto& p : programs824())
			out.emplace_back(p.name);
		for (const auto& p : programs1701())
			out.emplace_back(p.name);
		return out;
	}();
	return names;
}

}  // namespace zeltadsp

// NS serves as the namespace and, through #NS, as the lookup name, so it has to equal a table
// entry; otherwise the function just returns 1.
#define ZELTADSP_PROGRAM(NS)                           \
	namespace NS {                                 \
	int default_download_IC_1()                    \
	{                                              \
		return zeltadsp::runProgram(#NS);      \
	}                                              \
	}

ZELTADSP_PROGRAM(AMP4)
ZELTADSP_PROGRAM(AMPG1)
ZELTADSP_PROGRAM(AMPG2)
ZELTADSP_PROGRAM(MIXER)
ZELTADSP_PROGRAM(PWXXX)
ZELTADSP_PROGRAM(OBX7)
ZELTADSP_PROGRAM(KRZR25)
ZELTADSP_PROGRAM(KRLNK25P2)
ZELTADSP_PROGRAM(KRRKT07)
ZELTADSP_PROGRAM(KRZR450P)
ZELTADSP_PROGRAM(KRZR45)
ZELTADSP_PROGRAM(KRZR55)
ZELTADSP_PROGRAM(M730V2)
ZELTADSP_PROGRAM(M730V3)
