/*
 * Prepares the output for one page: it finds the page's port, decides whether the page may play,
 * and puts a sound port under it. PageStreamPort and PageMayTakeOutput leave the device alone, so
 * a page can be refused before PageTakeSoundDevice touches it. PageKeepSoundDevice then watches
 * the stack's one sound port, whose pointer is read under the media stack's sound mutex.
 */
#include "PageStream.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <string>

#include "CallController.h"
#include "PageRank.h"
#include "SipLog.h"
#include "platform/Clock.h"
#include "media/MediaStack.h"
#include "media/SoundPort.h"
#include "media/SoundPorts.h"
#include "media/MediaStream.h"
#include "media/StreamSetup.h"

MediaPort* PageStreamPort(MediaStream* stream, const char* sender, KorvaneStreamInfo& info)
{
	if (!stream) {
		sm_perror(sender, "Error: PJMEDIA Stream is NULL", SM_EINVAL);
		return nullptr;
	}
	MediaPort* port = nullptr;
	sm_status_t status = media_stream_get_port(stream, &port);
	if (status != SM_SUCCESS || !port) {
		sm_perror(sender, "Error getting stream_port in multicast_callback", status);
		return nullptr;
	}
	return GetStreamInfo(&info, port->name()) ? port : nullptr;
}

bool PageMayTakeOutput(unsigned priority, unsigned current, const CallController& calls)
{
	// Equal ranks pass: with 3 playing (and LOWEST_PRIORITY some other number), a page of 3 may
	// take the output but one of 4 may not.
	return !calls.IsEmergencyCallInProgress() && !PageOutranked(priority, current);
}

void PageTakeSoundDevice(MediaPort* port, const char* sender, const char* errorPrefix)
{
	if (SoundPortCreate(port, SM_MEDIA_DIR_DECODING) != SM_SUCCESS)
		return;
	SoundPort* snd = nullptr;
	{
		std::lock_guard<std::recursive_mutex> lock(media_stack_snd_mutex());
		snd = media_stack_snd_port();
	}
	if (SoundPortAttach(port, snd) == SM_SUCCESS)
		return;
	sm_perror(sender, (std::string(errorPrefix) + "SoundPortAttach failed").c_str(), SM_EINVAL);
	if (SoundPortRecover(port, SM_MEDIA_DIR_DECODING) != SM_SUCCESS)
		sm_perror(sender, (std::string(errorPrefix) + "SoundPortRecover failed").c_str(), SM_EINVAL);
}

void PageKeepSoundDevice(MediaPort* port)
{
	constexpr int64_t kNever = INT64_MIN;
	constexpr int64_t kRetryNs = 1000000000;
	static std::atomic<int64_t> lastTryNs{kNever};
	{
		std::lock_guard<std::recursive_mutex> lock(media_stack_snd_mutex());
		const SoundPort* snd = media_stack_snd_port();
		if (snd && !snd->failed())
			return;
	}
	const int64_t now =
		std::chrono::duration_cast<std::chrono::nanoseconds>(platform::clock().now().time_since_epoch()).count();
	int64_t last = lastTryNs.load();
	// kNever is tested first because now - INT64_MIN would overflow. Of several threads that read
	// the same last time, the exchange lets one go on and the others return, so each try makes one
	// port.
	if ((last != kNever && now - last < kRetryNs) || !lastTryNs.compare_exchange_strong(last, now))
		return;
	sm_log(3, "media", "Sound port failed or missing: making a new one for the page");
	// Logs its own failure.
	(void)SoundPortRecover(port, SM_MEDIA_DIR_DECODING);
}
