/*
 * Maps, formats and locks the file that holds the chip image. mapSimulatedDsp does its work under
 * an ImageLock: it sizes the file if needed, maps it, then either formats it or checks its magic
 * and version. The caller owns the mapping and ends it with unmapSimulatedDsp.
 */
#include "SimulatedDspLayout.h"

#include "zeltadsp/SimulatedDspImage.h"

#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace zeltadsp {

namespace {

// Also serves as a format check: a file of any other size is refused unless it is empty or being
// powered up.
constexpr size_t kImageSize = sizeof(SimulatedDspLayout);

}  // namespace

ImageLock::ImageLock(int fd) : fd_(fd)
{
	int ret;
	// A signal can interrupt the wait, so it is taken up again.
	do {
		ret = ::flock(fd_, LOCK_EX);
	} while (ret != 0 && errno == EINTR);
	locked_ = ret == 0;
}

ImageLock::~ImageLock()
{
	if (locked_)
		::flock(fd_, LOCK_UN);
}

void formatSimulatedDsp(SimulatedDspLayout* image)
{
	// Cleared first and set last, so an image caught halfway through formatting does not pass for
	// a valid one.
	store(image->magic, 0u);
	std::memset(static_cast<void*>(image), 0, kImageSize);
	store(image->version, SimulatedDspLayout::kVersion);
	store(image->size, static_cast<uint32_t>(kImageSize));
	store(image->gpioMute1, static_cast<int32_t>(SimulatedDspImage::kAmpMute1Gpio));
	store(image->gpioMute2, static_cast<int32_t>(SimulatedDspImage::kAmpMute2Gpio));
	store(image->muteAB, uint8_t{1});
	store(image->muteCD, uint8_t{1});
	store(image->magic, SimulatedDspLayout::kMagic);
}

SimulatedDspLayout* mapSimulatedDsp(int fd, std::string& error, bool powerUp)
{
	// Two processes that find the same empty file format it once.
	ImageLock lock(fd);
	struct stat st{};
	if (::fstat(fd, &st) != 0) {
		error = std::strerror(errno);
		return nullptr;
	}
	const bool fresh = powerUp || st.st_size == 0;
	const bool sized = static_cast<size_t>(st.st_size) == kImageSize;
	// A file already of the right size is not resized, and existing mappings keep their pages.
	if (fresh && !sized && ::ftruncate(fd, static_cast<off_t>(kImageSize)) != 0) {
		error = std::strerror(errno);
		return nullptr;
	}
	if (!fresh && !sized) {
		error = "not a simulated DSP image";
		return nullptr;
	}
	void* p = ::mmap(nullptr, kImageSize, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
	if (p == MAP_FAILED) {
		error = std::strerror(errno);
		return nullptr;
	}
	auto* image = static_cast<SimulatedDspLayout*>(p);
	if (fresh) {
		formatSimulatedDsp(image);
	} else if (load(image->magic) != SimulatedDspLayout::kMagic ||
		   load(image->version) != SimulatedDspLayout::kVersion) {
		::munmap(p, kImageSize);
		error = "not a simulated DSP image";
		return nullptr;
	}
	return image;
}

void unmapSimulatedDsp(SimulatedDspLayout* image)
{
	if (image)
		::munmap(static_cast<void*>(image), kImageSize);
}

uint32_t fnv1a(const uint8_t* data, size_t len)
{
	// With len 0 this starting value is the result and data is not read, so it may be null.
	uint32_t h = 2166136261u;
	for (size_t i = 0; i < len; i++) {
		h ^= data[i];
		h *= 16777619u;
	}
	return h;
}

}  // namespace zeltadsp
