#pragma once
// Memory image of the simulated DSP chip, shared through a mapped file by
// every process that opens the DSP device on a host. Every field is read and
// written through std::atomic_ref, so processes and threads may touch it at
// the same time.
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>

namespace zeltadsp {

struct SimulatedDspLayout {
	static constexpr uint32_t kMagic = 0x5053445a;  // "ZDSP"
	static constexpr uint32_t kVersion = 1;
	static constexpr unsigned kRequestKinds = 14;    // Any + 13 requests
	static constexpr unsigned kWriteLog = 8192;
	static constexpr unsigned kBlockLog = 256;
	static constexpr unsigned kGpioLines = 512;
	static constexpr unsigned kSafeloadSlots = 5;

	struct WordEntry {
		uint32_t address;
		uint32_t value;
	};
	struct BlockEntry {
		uint32_t address;
		uint32_t length;
		uint32_t hash;
		uint32_t pad;
	};

	uint32_t magic;
	uint32_t version;
	uint32_t size;
	uint32_t pad0;

	// The driver's state.
	int32_t gpioMute1;
	int32_t gpioMute2;
	uint8_t muteAB;
	uint8_t muteCD;
	// 1701 chip: which safeload slots hold an address since the last
	// transfer, and the 40-bit data registers (low 32 bits).
	uint8_t loaded1701;
	uint8_t pad1;
	uint32_t stage1701[kSafeloadSlots];
	uint16_t captureAddress;
	uint16_t pad2[3];

	alignas(8) uint64_t requestCount[kRequestKinds];
	uint32_t failCount[kRequestKinds];
	int32_t failErrno[kRequestKinds];

	alignas(8) uint64_t writeSeq;
	WordEntry writeLog[kWriteLog];
	alignas(8) uint64_t blockSeq;
	BlockEntry blockLog[kBlockLog];

	uint8_t gpio[kGpioLines];
	uint16_t regs[65536];
	uint32_t words[65536];
	uint32_t capture[65536];
};

template <typename T>
inline T load(const T& field)
{
	return std::atomic_ref<T>(const_cast<T&>(field)).load(std::memory_order_acquire);
}

template <typename T>
inline void store(T& field, T value)
{
	std::atomic_ref<T>(field).store(value, std::memory_order_release);
}

// Maps the image in fd, formatting an empty file (any file when powerUp)
// into a powered-up chip. nullptr with error set when it is not an image.
SimulatedDspLayout* mapSimulatedDsp(int fd, std::string& error, bool powerUp = false);
void unmapSimulatedDsp(SimulatedDspLayout* image);
// A powered-up chip: memory, registers and lines zero, both mute flags set.
void formatSimulatedDsp(SimulatedDspLayout* image);

uint32_t fnv1a(const uint8_t* data, size_t len);

// An exclusive flock on the image file for the scope. The driver keeps its
// state in one place, so every request (and formatting) runs under it:
// otherwise a request of another process could put back mute flags or a
// journal counter that this one has just changed.
class ImageLock {
public:
	explicit ImageLock(int fd);
	~ImageLock();
	ImageLock(const ImageLock&) = delete;
	ImageLock& operator=(const ImageLock&) = delete;

private:
	int fd_;
	bool locked_;
};

}  // namespace zeltadsp
