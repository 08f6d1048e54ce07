#pragma once
// A port that plays a 16-bit PCM WAV file, read whole when created. At the
// end of the file the end-of-file callback runs (on the thread that asked
// for the frame); then the file starts again, or, without looping, the
// port gives no more audio.
#include "media/MediaPort.h"

#include <atomic>
#include <string>
#include <vector>

class WavPlayerPort : public MediaPort {
public:
	using EofCallback = void (*)(WavPlayerPort* port, void* arg);

	[[nodiscard]] static sm_status_t create(const std::string& file, unsigned ptimeMs, bool loop, WavPlayerPort** out);
	void setEofCallback(EofCallback cb, void* arg);

	[[nodiscard]] sm_status_t getFrame(MediaFrame& frame) override;
	[[nodiscard]] sm_status_t putFrame(const MediaFrame& frame) override;
	bool finished() const { return finished_.load(); }

private:
	WavPlayerPort(std::string name, const MediaFormat& fmt, std::vector<int16_t> samples, bool loop);

	std::vector<int16_t> samples_;
	size_t pos_ = 0;
	bool loop_;
	std::atomic<bool> finished_{false};
	std::atomic<EofCallback> eof_{nullptr};
	std::atomic<void*> eofArg_{nullptr};
};
