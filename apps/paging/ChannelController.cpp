/*
 * Holds what one output channel plays in two kinds of storage: priority, call id and processed
 * flag are atomics, while the stream name and port map are copied in and out under a mutex. Each
 * single call is consistent, but nothing ties several calls together, so a caller that changes
 * more than one field must provide its own lock.
 */
#include "ChannelController.h"

#include "KorvaneShared.h"
#include "media/MediaPort.h"
#include "LogSink.h"

#include <cstdio>
#include <iostream>

namespace {
const ModuleLog kLog{"paging"};
}  // namespace

ChannelController::ChannelController(unsigned channel) : m_priority(LOWEST_PRIORITY), m_channel_number(channel) {}

void ChannelController::SetPriority(unsigned p)
{
	m_priority = p;
	m_channel_processed = p != LOWEST_PRIORITY;
}

bool ChannelController::IsChannelActive() const
{
	return m_priority != LOWEST_PRIORITY;
}

std::string ChannelController::GetStreamPortName() const
{
	std::lock_guard lock(mutex_);
	return m_stream_port_name;
}

void ChannelController::SetStreamPortName(std::string name)
{
	std::lock_guard lock(mutex_);
	m_stream_port_name = std::move(name);
}

std::vector<unsigned> ChannelController::GetPortMap() const
{
	std::lock_guard lock(mutex_);
	return m_port_map;
}

void ChannelController::SetPortMap(std::vector<unsigned> ports)
{
	std::lock_guard lock(mutex_);
	m_port_map = std::move(ports);
}

void ChannelController::ClearPortMap()
{
	std::lock_guard lock(mutex_);
	m_port_map.clear();
}

void ChannelController::ShowPortVector() const
{
	// Works on a copy, so the mutex is not held while printing.
	std::vector<unsigned> ports = GetPortMap();
	kLog.out() << "ShowPortVector" << ":  PORT VECTOR: ";
	for (unsigned p : ports)
		kLog.out() << p << " ";
	kLog.out() << std::endl;
}

void ChannelController::ShowStreamPortInfo(const MediaPort* stream_port)
{
	if (!stream_port)
		return;
	const MediaFormat& f = stream_port->format();
	const unsigned frameUsec = f.ptimeUsec();
	// Samples per frame over all channels: 16000 Hz at 20000 usec, mono, gives 320. The 64-bit
	// product matters, as 48000 Hz at 100000 usec would already overflow 32 bits.
	const unsigned spf = static_cast<unsigned>(uint64_t(f.clockRate) * frameUsec / 1000000u * f.channelCount);
	kLog.printf("Clock Rate: %u\n", f.clockRate);
	kLog.printf("Channels: %u\n", f.channelCount);
	kLog.printf("Frame Time (usec): %u\n", frameUsec);
	kLog.printf("SPF:  %u \n", spf);
	std::fflush(stdout);
}
