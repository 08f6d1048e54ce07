#pragma once
// Bookkeeping of one output channel of a multi-output personality: what
// plays on it (priority, call, stream port) and the ports it feeds. Read
// and written by the run loop and the SIP and media threads.
#include <atomic>
#include <mutex>
#include <string>
#include <vector>

class MediaPort;

class ChannelController {
public:
	explicit ChannelController(unsigned channel);

	unsigned GetPriority() const { return m_priority; }
	// Any priority but the idle one also marks the channel processed.
	void SetPriority(unsigned p);
	bool IsChannelActive() const;
	int GetCallId() const { return m_call_id; }
	void SetCallId(int id) { m_call_id = id; }
	std::string GetStreamPortName() const;
	void SetStreamPortName(std::string name);
	std::vector<unsigned> GetPortMap() const;
	void SetPortMap(std::vector<unsigned> ports);
	void ClearPortMap();
	bool GetChannelProcessed() const { return m_channel_processed; }
	void SetChannelProcessed(bool processed) { m_channel_processed = processed; }
	unsigned GetChannelNumber() const { return m_channel_number; }

	void ShowPortVector() const;
	static void ShowStreamPortInfo(const MediaPort* stream_port);

private:
	std::atomic<unsigned> m_priority;
	std::atomic<int> m_call_id{-1};
	std::atomic<bool> m_channel_processed{false};
	mutable std::mutex mutex_;  // the name and the port map
	std::string m_stream_port_name = "NONE";
	std::vector<unsigned> m_port_map;
	const unsigned m_channel_number;
};
