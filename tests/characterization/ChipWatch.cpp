#include "ChipWatch.h"

#include <algorithm>
#include <cstdio>
#include <iterator>
#include <stdexcept>
#include <sys/stat.h>

#include "zeltadsp/SimulatedDspImage.h"

namespace {

constexpr unsigned kWords = 65536;
constexpr unsigned kRegs = 65536;
constexpr unsigned kGpioLines = 512;

// The chip's safeload mailbox: the library stages every parameter write
// there before the chip moves it to its address. What is left in it is the
// last write of whichever thread wrote last, not state of the chip.
constexpr unsigned kSafeloadWords[] = {0x6000, 0x6001, 0x6002, 0x6003, 0x6004, 0x6005, 0x6006};
// The 1701's safeload address registers and the data capture address.
constexpr unsigned kSafeloadRegs[] = {0x0815, 0x0816, 0x0817, 0x0818, 0x0819, 0x081A};

template <size_t N>
bool among(unsigned a, const unsigned (&list)[N])
{
	return std::find(std::begin(list), std::end(list), a) != std::end(list);
}

std::string hex(uint32_t v, int digits)
{
	char buf[16];
	std::snprintf(buf, sizeof buf, "0x%0*x", digits, v);
	return buf;
}

}  // namespace

ChipWatch::ChipWatch(std::string imagePath) : path_(std::move(imagePath)), base_(poweredUp()), now_(base_) {}

ChipWatch::~ChipWatch() = default;

ChipWatch::State ChipWatch::poweredUp()
{
	State s;
	s.words.assign(kWords, 0);
	s.regs.assign(kRegs, 0);
	s.gpio.assign(kGpioLines, 0);
	return s;
}

void ChipWatch::poll()
{
	if (!image_) {
		// An empty file is a chip nobody has powered up yet; mapping it
		// here would power it up.
		struct stat st {};
		if (::stat(path_.c_str(), &st) != 0 || st.st_size == 0)
			return;
		try {
			image_ = std::make_unique<zeltadsp::SimulatedDspImage>(path_);
		} catch (const std::runtime_error&) {
			return;
		}
	}
	for (unsigned a = 0; a < kWords; ++a)
		now_.words[a] = image_->word(uint16_t(a));
	for (unsigned a = 0; a < kRegs; ++a)
		now_.regs[a] = image_->reg(uint16_t(a));
	for (unsigned l = 0; l < kGpioLines; ++l)
		now_.gpio[l] = uint8_t(image_->gpio(l));
	now_.muteAB = image_->muteFlag(0);
	now_.muteCD = image_->muteFlag(1);
}

std::vector<std::string> ChipWatch::describe() const
{
	std::vector<std::string> lines;
	for (unsigned a = 0; a < kWords; ++a)
		if (now_.words[a] != base_.words[a] && !among(a, kSafeloadWords))
			lines.push_back("word " + std::to_string(a) + " = " + hex(now_.words[a], 8));
	for (unsigned a = 0; a < kRegs; ++a)
		if (now_.regs[a] != base_.regs[a] && !among(a, kSafeloadRegs))
			lines.push_back("reg " + std::to_string(a) + " = " + hex(now_.regs[a], 4));
	for (unsigned l = 0; l < kGpioLines; ++l)
		if (now_.gpio[l] != base_.gpio[l])
			lines.push_back("gpio " + std::to_string(l) + " = " + std::to_string(now_.gpio[l]));
	if (now_.muteAB != base_.muteAB)
		lines.push_back(std::string("mute AB = ") + (now_.muteAB ? "set" : "clear"));
	if (now_.muteCD != base_.muteCD)
		lines.push_back(std::string("mute CD = ") + (now_.muteCD ? "set" : "clear"));
	return lines;
}

void ChipWatch::endStep()
{
	base_ = now_;
}
