#pragma once
// The simulated DSP chip as tests and tools see it.
//
// On hosts the DSP device path (platform::path("/dev/dsp")) is a regular
// file holding a memory image of the chip; ZeltaDSPIOCTRL maps it and
// carries out each request with the driver's own SPI framing, so every
// process that maps the file shares one chip. This class maps the same file
// to preset what the chip will answer, read what reached it and make
// requests fail.
//
//   testsupport::TempRoot root;
//   zeltadsp::SimulatedDspImage::createAtDevicePath();
//   zeltadsp::SimulatedDspImage chip;
//   auto mark = chip.mark();
//   Volume v(10, 0, false, true);
//   chip.word(10);                 // 0x01000000
//   chip.writesSince(mark);        // {{10, 0x01000000}}
//
// The chip keeps:
// - parameter memory: 65536 32-bit words. Safeloads (both chip types) land
//   here, a read-parameter request answers from here. Preset read-back
//   words with setWord().
// - control registers: 65536 16-bit registers (register requests).
// - data capture (1701 type): the 24-bit value answered for each capture
//   address; preset with setCapture().
// - the driver's GPIO lines 0..511 (raw levels) and its two mute flags.
//   The simulated board wires amplifier mute 1 (module AB) and mute 2 (CD)
//   to kAmpMute1Gpio and kAmpMute2Gpio; both start low (muted), flags set.
// - block writes: a journal of {address, length, hash}; the bytes also land
//   in memory: 2 bytes as one register, a multiple of 4 as 32-bit words, a
//   multiple of 5 as 40-bit words (low 32 bits kept).
//
// The chip answers immediately (no audio frame wait). Each request is whole,
// also between processes (an flock on the file), so the driver's flags and
// the journal lose nothing when two processes share the chip. Presetting
// words, registers, captures and lines here takes no lock.
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace zeltadsp {

// Request kinds, numbered as the driver's request numbers.
enum class DspRequest : unsigned {
	Any = 0,
	ReadReg = 1,
	WriteReg = 2,
	ReadParam = 3,
	WriteParam = 4,
	WriteBiquad = 5,
	WriteBlock = 6,
	Nop = 7,
	AlsaMute = 8,
	GetGpio = 9,
	WriteBiquad1701 = 10,
	WriteParam1701 = 11,
	ReadDataCap1701 = 12,
	SetGpio = 13,
};

struct DspWordWrite {
	uint16_t address;
	uint32_t value;
	bool operator==(const DspWordWrite&) const = default;
};

struct DspBlockWrite {
	uint16_t address;
	uint32_t length;
	uint32_t hash;	// blockHash() of the bytes
	bool operator==(const DspBlockWrite&) const = default;
};

struct SimulatedDspLayout;

class SimulatedDspImage {
public:
	static constexpr unsigned kAmpMute1Gpio = 510;
	static constexpr unsigned kAmpMute2Gpio = 511;
	// Journals keep this many of the latest entries.
	static constexpr size_t kWriteLogSize = 8192;
	static constexpr size_t kBlockLogSize = 256;

	// Writes a freshly powered-up chip to hostPath (folders must exist).
	// An empty existing file is formatted the same way by the library.
	static bool create(const std::string& hostPath);
	// The host path of /dev/dsp, and create() there.
	static std::string devicePath();
	static bool createAtDevicePath();
	// Drops the library's DSP handle so that the next getInstance() opens
	// the device again (tests that change the device between cases). Every
	// block built on the old handle must be destroyed first.
	static void resetLibraryHandle();
	// FNV-1a of a block's bytes, as the journal keeps it.
	static uint32_t blockHash(const uint8_t* data, size_t len);

	// Maps an existing image; throws std::runtime_error when it is not one.
	explicit SimulatedDspImage(const std::string& hostPath = devicePath());
	~SimulatedDspImage();
	SimulatedDspImage(const SimulatedDspImage&) = delete;
	SimulatedDspImage& operator=(const SimulatedDspImage&) = delete;

	uint32_t word(uint16_t address) const;
	void setWord(uint16_t address, uint32_t value);
	uint16_t reg(uint16_t address) const;
	void setReg(uint16_t address, uint16_t value);
	uint32_t capture(uint16_t address) const;
	// Only the low 24 bits are kept.
	void setCapture(uint16_t address, uint32_t value24);

	int gpio(unsigned line) const;
	void setGpio(unsigned line, int level);
	// Channel 0: module AB, 1: module CD.
	bool muteFlag(unsigned channel) const;
	// The sound card's digital mute (true) or unmute, as the driver does it.
	void codecMute(bool mute);
	// Wires the driver's amplifier mutes to other lines (a board whose
	// device tree names them; a line above 511 is absent). Takes effect at
	// the next request.
	void setAmpMuteLines(int ab, int cd);

	// Parameter words that landed in memory through safeloads, oldest
	// first, since mark() was taken. Block writes are not in this list.
	uint64_t mark() const;
	std::vector<DspWordWrite> writesSince(uint64_t mark) const;
	uint64_t blockMark() const;
	std::vector<DspBlockWrite> blocksSince(uint64_t mark) const;

	// Requests carried out by the driver (not those made to fail).
	uint64_t requests(DspRequest kind) const;
	// The next n requests of kind fail with errno err (Any: of any kind).
	void failNext(DspRequest kind, unsigned n, int err = EIO);

private:
	SimulatedDspLayout* image_ = nullptr;
	int fd_ = -1;
};

}  // namespace zeltadsp
