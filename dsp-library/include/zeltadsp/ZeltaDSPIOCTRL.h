#pragma once
// The process-wide handle on the DSP driver (/dev/dsp). Every operation is
// one driver request; the handle keeps no copy of any DSP value and takes no
// lock. The chip argument is accepted and ignored: the driver always
// addresses chip 0. Results are 0 for success and 1 for failure unless a
// function says otherwise; each failure is reported once on standard error.
//
// When the device path is a regular file it holds a simulated chip (see
// SimulatedDspImage.h) and requests go to it instead of ioctl.
#include <cstdint>
#include <memory>

class SimulatedDsp;

namespace zeltadsp {
class SimulatedDspImage;
}

class ZeltaDSPIOCTRL {
public:
	// Creates the handle and opens the device on the first call. Make the
	// first call before starting threads that use the library.
	static ZeltaDSPIOCTRL* getInstance();

	int dsp_open();
	int dsp_close();

	int dsp_writereg(uint8_t chip, uint16_t reg, uint8_t value);
	// Low 8 bits of the register; 1 on failure.
	uint8_t dsp_readreg(uint8_t chip, uint16_t reg);

	// One-word safeload, default (8.24) chip type.
	int dsp_writeparam(uint8_t chip, uint16_t addr, uint32_t value);
	// One-word safeload, 1701 (5.23) chip type.
	int dsp_writeparam1701(uint8_t chip, uint16_t addr, uint32_t value);
	// 1 on failure, like a word of 1.
	uint32_t dsp_readparam(uint8_t chip, uint16_t addr);
	// 1701 data capture: the 24 captured bits in bits 31..8; 1 on failure.
	uint32_t dsp_readdatacap(uint8_t chip, uint16_t addr);

	// count words (1 to 5) at addr and on; another count returns 1 at once.
	int dsp_writebiquad(uint8_t chip, uint16_t addr, uint8_t count, const uint32_t* words);
	int dsp_writebiquad1701(uint8_t chip, uint16_t addr, uint8_t count, const uint32_t* words);

	// Raw write of len bytes at addr; len above 65535 is refused.
	int dsp_writeblock(uint8_t chip, uint16_t addr, uint32_t len, const uint8_t* data);
	// Pause step of a download: data[0..1] is a big-endian millisecond
	// count; sleeps on the platform clock. Always 0.
	int dsp_writedelay(uint8_t chip, uint32_t len, const uint8_t* data);

	// channel 0: module AB, 1: module CD; 2 and more: 0, nothing sent.
	int dsp_enable_alsa_mute(uint8_t channel, bool enable);
	// Level 0 or 1, -1 for a line the driver does not have; 1 on failure.
	int dsp_get_gpio(uint32_t gpio);
	int dsp_set_gpio(uint32_t gpio, int8_t value);

private:
	friend class zeltadsp::SimulatedDspImage;

	ZeltaDSPIOCTRL();
	~ZeltaDSPIOCTRL();
	ZeltaDSPIOCTRL(const ZeltaDSPIOCTRL&);
	ZeltaDSPIOCTRL& operator=(const ZeltaDSPIOCTRL&);

	// ioctl, or the simulated chip's equivalent: 0, or -1 with errno.
	int request(unsigned long cmd, void* record);

	int fd;
	std::unique_ptr<SimulatedDsp> sim_;

	static ZeltaDSPIOCTRL* instance;
};
