#pragma once
// The simulated DSP chip behind a regular file at the device path: each
// request runs through the driver's own request handling and SPI framing,
// and the frames are applied to the shared memory image as the chip would.
// A request is whole across threads and processes: it runs under the
// handle's mutex and an flock on the image file.
#include <memory>
#include <mutex>
#include <string>

#include "SimulatedDspLayout.h"

class SimulatedDsp {
public:
	// Maps the image in fd (the caller keeps fd open); nullptr with error
	// set when the file is not an image.
	static std::unique_ptr<SimulatedDsp> attach(int fd, std::string& error);
	~SimulatedDsp();
	SimulatedDsp(const SimulatedDsp&) = delete;
	SimulatedDsp& operator=(const SimulatedDsp&) = delete;

	// As ioctl(2): 0, or -1 with errno set.
	int request(unsigned long cmd, void* arg);

	// The chip's side of one chip-select frame.
	static void applyFrame(zeltadsp::SimulatedDspLayout* image, const uint8_t* hdr,
			       unsigned hdrLen, const uint8_t* data, unsigned dataLen,
			       uint8_t* rx, unsigned rxLen, bool block);

	// The sound card's digital mute or unmute, with the driver's flags;
	// fd is an open descriptor of the image file.
	static void codecMute(zeltadsp::SimulatedDspLayout* image, int fd, bool mute);

private:
	SimulatedDsp(zeltadsp::SimulatedDspLayout* image, int fd);

	zeltadsp::SimulatedDspLayout* image_;
	int fd_;
	std::mutex mutex_;
	bool inBlock_ = false;
};
