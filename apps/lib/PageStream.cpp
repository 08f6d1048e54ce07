/*
 * Fetches a media stream's port and looks up its information by the port's name; callers may use
 * `info` only when the returned port is not null.
 */
#include "PageStream.h"

#include "SipLog.h"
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
