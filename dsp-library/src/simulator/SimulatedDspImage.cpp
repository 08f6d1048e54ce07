/*
 * Gives a host program direct access to the chip image that SimulatedDsp serves, to prepare
 * inputs, inject failures and inspect results. An object maps an existing file; create makes or
 * resets one. To see what some code wrote, take a mark, run the code, then ask for the writes
 * since that mark. The plain accessors take no image lock, as each is a single atomic load or
 * store.
 */
#include "zeltadsp/SimulatedDspImage.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <stdexcept>

#include "SimulatedDsp.h"
#include "SimulatedDspLayout.h"
#include "platform/Paths.h"
#include "zeltadsp/ZeltaDSPIOCTRL.h"

namespace zeltadsp {

bool SimulatedDspImage::create(const std::string& hostPath)
{
	const int fd = ::open(hostPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
	if (fd < 0)
		return false;
	// An existing image is powered up again in place, so processes that
	// have it mapped see the fresh chip.
	std::string error;
	// Formatting also zeroes the journals and counters, so marks taken earlier no longer apply.
	SimulatedDspLayout* image = mapSimulatedDsp(fd, error, true);
	::close(fd);
	// The mapping stays valid after close, so one close serves both outcomes.
	if (!image)
		return false;
	unmapSimulatedDsp(image);
	return true;
}

std::string SimulatedDspImage::devicePath()
{
	return platform::path("/dev/dsp");
}

bool SimulatedDspImage::createAtDevicePath()
{
	return create(devicePath());
}

void SimulatedDspImage::resetLibraryHandle()
{
	// Pointers to the old handle dangle afterwards. Clearing the instance lets a second call
	// delete null, which does nothing.
	delete ZeltaDSPIOCTRL::instance;
	ZeltaDSPIOCTRL::instance = nullptr;
}

uint32_t SimulatedDspImage::blockHash(const uint8_t* data, size_t len)
{
	return fnv1a(data, len);
}

SimulatedDspImage::SimulatedDspImage(const std::string& hostPath)
{
	// No O_CREAT: the file must already exist.
	fd_ = ::open(hostPath.c_str(), O_RDWR | O_CLOEXEC);
	if (fd_ < 0)
		throw std::runtime_error(hostPath + ": " + std::strerror(errno));
	std::string error;
	image_ = mapSimulatedDsp(fd_, error);
	// The destructor does not run when a constructor throws, so the descriptor is closed here.
	if (!image_) {
		::close(fd_);
		throw std::runtime_error(hostPath + ": " + error);
	}
}

SimulatedDspImage::~SimulatedDspImage()
{
	unmapSimulatedDsp(image_);
	::close(fd_);
}

uint32_t SimulatedDspImage::word(uint16_t address) const
{
	return load(image_->words[address]);
}

void SimulatedDspImage::setWord(uint16_t address, uint32_t value)
{
	// Bypasses the journal, so writesSince does not report it.
	store(image_->words[address], value);
}

uint16_t SimulatedDspImage::reg(uint16_t address) const
{
	return load(image_->regs[address]);
}

void SimulatedDspImage::setReg(uint16_t address, uint16_t value)
{
	// Sets the bare value: unlike a write over the bus it starts no safeload and selects no
	// capture address.
	store(image_->regs[address], value);
}

uint32_t SimulatedDspImage::capture(uint16_t address) const
{
	return load(image_->capture[address]);
}

void SimulatedDspImage::setCapture(uint16_t address, uint32_t value24)
{
	// Captured values are 24 bits wide: 0x12345678 is kept as 0x345678.
	store(image_->capture[address], value24 & 0xFFFFFFu);
}

int SimulatedDspImage::gpio(unsigned line) const
{
	// The -1 tells a line that does not exist from the levels 0 and 1.
	if (line >= SimulatedDspLayout::kGpioLines)
		return -1;
	return load(image_->gpio[line]);
}

void SimulatedDspImage::setGpio(unsigned line, int level)
{
	if (line < SimulatedDspLayout::kGpioLines)
		store(image_->gpio[line], static_cast<uint8_t>(level ? 1 : 0));
}

bool SimulatedDspImage::muteFlag(unsigned channel) const
{
	if (channel == 0)
		return load(image_->muteAB) != 0;
	if (channel == 1)
		return load(image_->muteCD) != 0;
	return false;
}

void SimulatedDspImage::codecMute(bool mute)
{
	SimulatedDsp::codecMute(image_, fd_, mute);
}

void SimulatedDspImage::setAmpMuteLines(int ab, int cd)
{
	// Takes effect with the next request or codec mute, which load the line numbers from the
	// image.
	store(image_->gpioMute1, static_cast<int32_t>(ab));
	store(image_->gpioMute2, static_cast<int32_t>(cd));
}

uint64_t SimulatedDspImage::mark() const
{
	// The number of words journaled so far.
	return load(image_->writeSeq);
}

std::vector<DspWordWrite> SimulatedDspImage::writesSince(uint64_t mark) const
{
	const uint64_t end = load(image_->writeSeq);
	uint64_t begin = mark;
	// Older entries have been overwritten. With mark 100 and end 10000 the gap of 9900 exceeds
	// 8192, so reading starts at 1808.
	if (end - begin > SimulatedDspLayout::kWriteLog)
		begin = end - SimulatedDspLayout::kWriteLog;
	std::vector<DspWordWrite> out;
	for (uint64_t i = begin; i < end; i++) {
		const auto& e = image_->writeLog[i % SimulatedDspLayout::kWriteLog];
		out.push_back({static_cast<uint16_t>(load(e.address)), load(e.value)});
	}
	return out;
}

uint64_t SimulatedDspImage::blockMark() const
{
	return load(image_->blockSeq);
}

std::vector<DspBlockWrite> SimulatedDspImage::blocksSince(uint64_t mark) const
{
	const uint64_t end = load(image_->blockSeq);
	uint64_t begin = mark;
	// The same limit for blocks: after 300 blocks from mark 0, entries 44 to 299 remain.
	if (end - begin > SimulatedDspLayout::kBlockLog)
		begin = end - SimulatedDspLayout::kBlockLog;
	std::vector<DspBlockWrite> out;
	for (uint64_t i = begin; i < end; i++) {
		const auto& e = image_->blockLog[i % SimulatedDspLayout::kBlockLog];
		out.push_back({static_cast<uint16_t>(load(e.address)), load(e.length), load(e.hash)});
	}
	return out;
}

uint64_t SimulatedDspImage::requests(DspRequest kind) const
{
	const auto k = static_cast<unsigned>(kind);
	if (k >= SimulatedDspLayout::kRequestKinds)
		return 0;
	return load(image_->requestCount[k]);
}

void SimulatedDspImage::failNext(DspRequest kind, unsigned n, int err)
{
	const auto k = static_cast<unsigned>(kind);
	if (k >= SimulatedDspLayout::kRequestKinds)
		return;
	// The errno goes in before the count, so a request that finds a failure armed also finds its
	// errno. A new call replaces what was left of the old count, and n = 0 disarms it.
	store(image_->failErrno[k], static_cast<int32_t>(err));
	store(image_->failCount[k], static_cast<uint32_t>(n));
}

}  // namespace zeltadsp
