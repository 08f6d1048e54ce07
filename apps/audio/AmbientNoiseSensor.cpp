/*
 * Measures microphone loudness and multicasts it as a short text report. Construction opens the
 * relay line, sets the codec routing, opens the ALSA capture and switches the relay on, then
 * prepares the sending socket. After that each Sample() call reads one block, reduces it to its
 * RMS, converts that to whole dB below full scale and sends it. m_interface_ready ties the two
 * phases together: it stays false if the capture device could not be opened, and Sample() then
 * returns without reading or sending.
 */
#include "AmbientNoiseSensor.h"

#include "KorvaneLogger.h"
#include "platform/Paths.h"
#include "zeltadsp/AlsaMixer.h"
#include "LogSink.h"

#include <alsa/asoundlib.h>
#include <arpa/inet.h>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <iostream>
#include <netinet/in.h>
#include <stdexcept>
#include <sys/socket.h>
#include <unistd.h>

namespace {
const ModuleLog kLog{"audio"};
}  // namespace

namespace {

const char* const kNoiseRelay = "/sys/class/gpio/gpio26/value";
const char* const kCaptureDevice = "record_ch1";

}  // namespace

// The relay must be open before SetupSoundCapture, which writes to it. It is also the only step
// that throws, and it comes first, so no capture handle or socket exists yet that the skipped
// destructor would have had to close. Capture and socket failures are only logged.
AmbientNoiseSensor::AmbientNoiseSensor(const HD::ConfigFile& cfg, const std::string& extension)
	: ANS(cfg), m_block(mem_buffer_size), m_extension(extension)
{
	const std::string relay = platform::path(kNoiseRelay);
	m_noise_relay_fd = open(relay.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
	if (m_noise_relay_fd < 0)
		throw std::runtime_error(std::string("Error accessing noise relay via ") + kNoiseRelay + " " +
					 std::strerror(errno));
	m_loopch = 0;
	Setup();
	SetupSoundCapture();
	SetupMulticastSender();
}

// Each handle is tested because a failed setup step leaves it at -1 or null. The relay keeps its
// last value; only its descriptor is closed.
AmbientNoiseSensor::~AmbientNoiseSensor()
{
	m_interface_ready = false;
	if (m_noise_relay_fd >= 0)
		close(m_noise_relay_fd);
	if (m_capture_handle)
		snd_pcm_close(m_capture_handle);
	if (m_outbound_mc_sd >= 0)
		close(m_outbound_mc_sd);
	kLog.log(KorvaneLogCategory::ANS, "Audio interface closed");
}

void AmbientNoiseSensor::Setup()
{
	// Routes the microphone input to the capture path of the codec.
	static const std::pair<const char*, unsigned> routing[] = {
		{"CM_L to Left Mixer Negative Resistor", 1},   {"CM_R to Right Mixer Negative Resistor", 1},
		{"IN1_L to Left Mixer Positive Resistor", 0},  {"IN1_L to Right Mixer Negative Resistor", 0},
		{"IN1_R to Left Mixer Positive Resistor", 0},  {"IN1_R to Right Mixer Positive Resistor", 1},
		{"IN3_L to Left Mixer Positive Resistor", 1},  {"IN3_L to Right Mixer Negative Resistor", 1},
	};
	platform::Mixer& mixer = AlsaMixer::inForce();
	for (size_t i = 0; i < std::size(routing); ++i) {
		if (i >= 2)
			kLog.out() << routing[i].first << std::endl;
		mixer.setEnumItem("default", routing[i].first, routing[i].second);
	}
}

void AmbientNoiseSensor::SetupSoundCapture()
{
	kLog.log(KorvaneLogCategory::ANS, "Opening audio device");
	// Mode 0 opens the device in blocking mode, so a read in Sample() waits for its samples.
	int err = snd_pcm_open(&m_capture_handle, kCaptureDevice, SND_PCM_STREAM_CAPTURE, 0);
	if (err < 0) {
		kLog.printf("cannot open audio device %s (%s)\n", kCaptureDevice, snd_strerror(err));
		m_capture_handle = nullptr;
		return;
	}
	kLog.log(KorvaneLogCategory::ANS, "  Audio device opened");
	// With one channel a frame is one int16_t, so mem_buffer_size serves as both the vector size
	// and the frame count. A block lasts 16384 / 48000, about 0.34 s, and fits in the requested
	// 500000 microseconds of latency, which is 24000 frames.
	err = snd_pcm_set_params(m_capture_handle, SND_PCM_FORMAT_S16_LE, SND_PCM_ACCESS_RW_INTERLEAVED, 1, 48000, 1,
				 500000);
	if (err < 0)
		kLog.eprintf("cannot set parameters (%s)\n", snd_strerror(err));
	err = snd_pcm_prepare(m_capture_handle);
	if (err < 0)
		kLog.eprintf("cannot prepare audio interface for use (%s)\n", snd_strerror(err));
	kLog.log(KorvaneLogCategory::ANS, "Audio interface ready");
	m_interface_ready = true;
	SetNoiseRelay(NOISE_RELAY_ON);
}

void AmbientNoiseSensor::SetupMulticastSender()
{
	m_outbound_mc_sd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
	if (m_outbound_mc_sd < 0) {
		kLog.perror("Opening datagram socket error");
		return;
	}
	kLog.out() << "Opening the datagram socket...OK." << std::endl;
	// With loopback off, listeners on this same host do not receive the reports.
	if (setsockopt(m_outbound_mc_sd, IPPROTO_IP, IP_MULTICAST_LOOP, &m_loopch, sizeof m_loopch) < 0) {
		kLog.perror("Setting IP_MULTICAST_LOOP error");
		close(m_outbound_mc_sd);
		m_outbound_mc_sd = -1;
		return;
	}
	kLog.out() << "Disabling the loopback...OK." << std::endl;
	int ttl = 16;
	// Unlike the loopback failure, this one keeps the socket open: reports still go out, but with
	// the default multicast TTL of 1 they stay on the local network.
	if (setsockopt(m_outbound_mc_sd, IPPROTO_IP, IP_MULTICAST_TTL, &ttl, sizeof ttl) < 0) {
		kLog.perror("Setting IP_TTL error");
		return;
	}
	kLog.out() << "Setting TTL to " << ttl << std::endl;
}

// The caller must supply at least as many samples as frames. Squares are summed as double, since a
// single full-scale square already takes 2^30 and a block of them would overflow 32 bits.
double AmbientNoiseSensor::RMSConvert(const int16_t* buffer, unsigned frames) const
{
	if (frames == 0)
		return 0;
	double sum = 0;
	for (unsigned i = 0; i < frames; ++i)
		sum += static_cast<double>(buffer[i]) * buffer[i];
	return std::sqrt(sum / frames);
}

int AmbientNoiseSensor::LevelOf(double rms)
{
	if (!(rms > 0))
		return kSilenceFloor;
	double db = 20.0 * std::log10(rms / 32768.0);
	return std::max(kSilenceFloor, static_cast<int>(db));
}

void AmbientNoiseSensor::Sample()
{
	if (!m_interface_ready) {
		kLog.out() << "apps/AmbientNoiseSensor" << ":" << "Sample" << "   Interface is not ready..." << std::endl;
		return;
	}
	snd_pcm_sframes_t got = snd_pcm_readi(m_capture_handle, m_block.data(), mem_buffer_size);
	if (got < 0) {
		// Recovery readies the stream for the next call after an overrun or a suspend; the block
		// itself is not read again.
		int err = snd_pcm_recover(m_capture_handle, static_cast<int>(got), 0);
		if (err < 0)
			kLog.printf("snd_pcm_readi failed: %s\n", snd_strerror(err));
		// Needed before the cast below, where a negative count would become a huge frame count.
		// With 0 frames the RMS is 0, so a failed read is reported as -96.
		got = 0;
	} else if (got < static_cast<snd_pcm_sframes_t>(mem_buffer_size)) {
		kLog.printf("Short read (expected %u, read %li)\n", mem_buffer_size, static_cast<long>(got));
	}
	// Only what was read is measured; nothing read is silence.
	int level = LevelOf(RMSConvert(m_block.data(), static_cast<unsigned>(got)));
	kLog.log(KorvaneLogCategory::ANS, "Level: " + std::to_string(level));
	SendMulticastMessage(m_extension + ":" + std::to_string(level) + ";");
}

void AmbientNoiseSensor::SendMulticastMessage(const std::string& message)
{
	if (!Configured())
		return;
	sockaddr_in to{};
	to.sin_family = AF_INET;
	to.sin_port = htons(static_cast<uint16_t>(m_port));
	if (inet_pton(AF_INET, m_ip_addr.c_str(), &to.sin_addr) != 1) {
		// inet_pton returns 0 for malformed text without setting errno, so it is set here to give
		// perror a fitting message.
		errno = EINVAL;
		kLog.perror("sendto");
		return;
	}
	if (sendto(m_outbound_mc_sd, message.data(), message.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to) < 0)
		kLog.perror("sendto");
	else
		kLog.log(KorvaneLogCategory::ANS, " Sent Message: " + message);
}

void AmbientNoiseSensor::SetNoiseRelay(noise_relay_status_enum status)
{
	// Only ON and OFF have a byte; another value, such as NOISE_RELAY_MAX, is logged and leaves
	// the line unchanged.
	const char* byte = nullptr;
	if (status == NOISE_RELAY_ON)
		byte = "1";
	else if (status == NOISE_RELAY_OFF)
		byte = "0";
	if (!byte) {
		kLog.out() << "Undefined noise relay status: " << static_cast<int>(status) << std::endl;
		return;
	}
	// pwrite at offset 0 writes to the start of the value file each time, whatever was written
	// before.
	if (pwrite(m_noise_relay_fd, byte, 1, 0) != 1)
		kLog.out() << "Cannot set the noise relay: " << std::strerror(errno) << std::endl;
}
