#pragma once
// Helpers shared by the media tests: a scripted sound device, tone
// makers, a tone meter and raw/WAV file helpers.
#include "media/MediaPort.h"
#include "media/SoundDevice.h"

#include <arpa/inet.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

namespace mediatest {

// What the fake devices did, and what they are told to answer.
struct FakeDevices {
	std::mutex mutex;
	std::vector<std::string> opened;  // "play:<pcm>" / "cap:<pcm>"
	// Opens and closes in their order: "open play:<pcm>", "close
	// play:<pcm>", and "refused play:<pcm>" for an open that failed.
	std::vector<std::string> events;
	// A board whose devices admit one opener at a time: an open of a
	// device already open fails.
	bool oneOpener = false;
	std::vector<int16_t> played;
	unsigned writes = 0;
	SoundIo nextWrite = SoundIo::Ok;  // answered once, then Ok again
	bool failWrites = false;
	bool failOpen = false;
	int16_t captureValue = 1000;
	// Called (outside the lock) as a playback device opens, before its
	// opener returns: a test's moment inside whatever opens it.
	std::function<void(const std::string&)> onPlaybackOpen;
};

inline FakeDevices& fakeDevices();
inline void resetFakeDevices();
// Installs the fake opener for the scope.
class ScopedFakeDevices {
public:
	ScopedFakeDevices();
	~ScopedFakeDevices();
};

inline std::vector<int16_t> tone(double freq, unsigned rate, size_t samples, double amplitude = 8000.0);

// Level of `freq` in the samples (Goertzel), as an amplitude, and the
// samples' RMS.
inline double toneAmplitude(const int16_t* s, size_t n, double freq, unsigned rate);
inline double rms(const int16_t* s, size_t n);

inline std::vector<int16_t> readRaw(const std::string& path);

// A mono 16-bit PCM WAV file holding `s`.
inline void writeWav(const std::string& path, const std::vector<int16_t>& s, unsigned rate);

// A non-blocking UDP socket bound to a free loopback port, for catching
// what a stream sends; closed when it goes away.
class LoopbackReceiver {
public:
	LoopbackReceiver()
	{
		fd_ = socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK, 0);
		addr_.sin_family = AF_INET;
		addr_.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
		socklen_t len = sizeof(addr_);
		bound_ = fd_ >= 0 && bind(fd_, reinterpret_cast<sockaddr*>(&addr_), sizeof(addr_)) == 0 &&
			 getsockname(fd_, reinterpret_cast<sockaddr*>(&addr_), &len) == 0;
	}
	~LoopbackReceiver()
	{
		if (fd_ >= 0)
			close(fd_);
	}
	LoopbackReceiver(const LoopbackReceiver&) = delete;
	LoopbackReceiver& operator=(const LoopbackReceiver&) = delete;

	bool bound() const { return bound_; }
	const sockaddr_in& addr() const { return addr_; }
	ssize_t recv(uint8_t* buf, size_t size) { return ::recv(fd_, buf, size, 0); }

private:
	int fd_ = -1;
	bool bound_ = false;
	sockaddr_in addr_{};
};

// An audio frame over `pcm` (which must outlive it).
inline MediaFrame audioFrame(std::vector<int16_t>& pcm)
{
	MediaFrame f;
	f.type = MediaFrameType::Audio;
	f.buf = pcm.data();
	f.size = pcm.size() * sizeof(int16_t);
	return f;
}

namespace detail {

class FakeDevice : public SoundDevice {
public:
	FakeDevice(unsigned channels, std::string name) : channels_(channels), name_(std::move(name)) {}
	~FakeDevice() override
	{
		FakeDevices& f = fakeDevices();
		std::lock_guard<std::mutex> lock(f.mutex);
		f.events.push_back("close " + name_);
	}
	SoundIo write(const int16_t* pcm, unsigned frames) override
	{
		FakeDevices& f = fakeDevices();
		std::lock_guard<std::mutex> lock(f.mutex);
		++f.writes;
		if (f.failWrites)
			return SoundIo::Failed;
		f.played.insert(f.played.end(), pcm, pcm + size_t(frames) * channels_);
		SoundIo r = f.nextWrite;
		f.nextWrite = SoundIo::Ok;
		return r;
	}
	SoundIo read(int16_t* pcm, unsigned frames) override
	{
		FakeDevices& f = fakeDevices();
		std::lock_guard<std::mutex> lock(f.mutex);
		for (size_t i = 0; i < size_t(frames) * channels_; ++i)
			pcm[i] = f.captureValue;
		return SoundIo::Ok;
	}

private:
	unsigned channels_;
	std::string name_;
};

// Whether `name` ("play:<pcm>") is open now, by the events.
inline bool isOpen(const std::vector<std::string>& events, const std::string& name)
{
	long open = 0;
	for (const std::string& e : events)
		open += e == "open " + name ? 1 : e == "close " + name ? -1 : 0;
	return open > 0;
}

inline std::unique_ptr<SoundDevice> fakeOpener(const char* name, bool capture, const MediaFormat& fmt, sm_status_t& st)
{
	FakeDevices& f = fakeDevices();
	std::function<void(const std::string&)> onOpen;
	const std::string device = std::string(capture ? "cap:" : "play:") + name;
	{
		std::lock_guard<std::mutex> lock(f.mutex);
		if (f.failOpen || (f.oneOpener && isOpen(f.events, device))) {
			f.events.push_back("refused " + device);
			st = SM_MEDIA_EAUD_SYSERR;
			return nullptr;
		}
		f.opened.push_back(device);
		f.events.push_back("open " + device);
		if (!capture)
			onOpen = f.onPlaybackOpen;
	}
	if (onOpen)
		onOpen(name);
	st = SM_SUCCESS;
	return std::make_unique<FakeDevice>(fmt.channelCount, device);
}

}  // namespace detail

inline FakeDevices& fakeDevices()
{
	static FakeDevices f;
	return f;
}

inline void resetFakeDevices()
{
	FakeDevices& f = fakeDevices();
	std::lock_guard<std::mutex> lock(f.mutex);
	f.opened.clear();
	f.events.clear();
	f.oneOpener = false;
	f.played.clear();
	f.writes = 0;
	f.nextWrite = SoundIo::Ok;
	f.failWrites = false;
	f.failOpen = false;
	f.captureValue = 1000;
	f.onPlaybackOpen = nullptr;
}

inline ScopedFakeDevices::ScopedFakeDevices()
{
	resetFakeDevices();
	media_set_sound_device_opener(&detail::fakeOpener);
}

inline ScopedFakeDevices::~ScopedFakeDevices()
{
	media_set_sound_device_opener(nullptr);
}

inline std::vector<int16_t> tone(double freq, unsigned rate, size_t samples, double amplitude)
{
	std::vector<int16_t> v(samples);
	for (size_t i = 0; i < samples; ++i)
		v[i] = int16_t(amplitude * std::sin(2 * M_PI * freq * double(i) / rate));
	return v;
}

inline double toneAmplitude(const int16_t* s, size_t n, double freq, unsigned rate)
{
	if (n == 0)
		return 0;
	double w = 2 * M_PI * freq / rate, c = 2 * std::cos(w);
	double s1 = 0, s2 = 0;
	for (size_t i = 0; i < n; ++i) {
		double s0 = s[i] + c * s1 - s2;
		s2 = s1;
		s1 = s0;
	}
	double power = s1 * s1 + s2 * s2 - c * s1 * s2;
	return 2 * std::sqrt(std::max(power, 0.0)) / double(n);
}

inline double rms(const int16_t* s, size_t n)
{
	if (n == 0)
		return 0;
	double acc = 0;
	for (size_t i = 0; i < n; ++i)
		acc += double(s[i]) * s[i];
	return std::sqrt(acc / double(n));
}

inline std::vector<int16_t> readRaw(const std::string& path)
{
	std::ifstream in(path, std::ios::binary);
	std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
	std::vector<int16_t> v(bytes.size() / 2);
	for (size_t i = 0; i < v.size(); ++i)
		v[i] = int16_t(uint8_t(bytes[2 * i]) | uint8_t(bytes[2 * i + 1]) << 8);
	return v;
}

inline void writeWav(const std::string& path, const std::vector<int16_t>& s, unsigned rate)
{
	std::ofstream out(path, std::ios::binary);
	auto u32 = [&](uint32_t v) { out.write(reinterpret_cast<const char*>(&v), 4); };
	auto u16 = [&](uint16_t v) { out.write(reinterpret_cast<const char*>(&v), 2); };
	out.write("RIFF", 4);
	u32(uint32_t(36 + s.size() * 2));
	out.write("WAVEfmt ", 8);
	u32(16);
	u16(1);
	u16(1);
	u32(rate);
	u32(rate * 2);
	u16(2);
	u16(16);
	out.write("data", 4);
	u32(uint32_t(s.size() * 2));
	out.write(reinterpret_cast<const char*>(s.data()), std::streamsize(s.size() * 2));
}

// A mono port of 20 ms frames at `rate` that gives and takes nothing.
class SilentPort : public MediaPort {
public:
	SilentPort(const char* name, unsigned rate) : MediaPort(name, fmt(rate)) {}
	static MediaFormat fmt(unsigned rate)
	{
		MediaFormat f;
		f.clockRate = rate;
		f.samplesPerFrame = rate / 50;
		return f;
	}
	sm_status_t getFrame(MediaFrame&) override { return SM_SUCCESS; }
	sm_status_t putFrame(const MediaFrame&) override { return SM_SUCCESS; }
};

}  // namespace mediatest
