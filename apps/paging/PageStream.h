#pragma once
// What a single-output personality needs of a page's stream before it
// takes the output: the stream's port and its channel-table information,
// whether the page may take the output, and the sound device for it.
// Called on the media thread.
#include "media/KorvaneMedia.h"

class CallController;
class MediaPort;
class MediaStream;

// The stream's port, with its information in `info`; null, with the reason
// logged under `sender`, when the stream has no port, or the port is not a
// page of the channel table.
MediaPort* PageStreamPort(MediaStream* stream, const char* sender, KorvaneStreamInfo& info);

// Whether a page of `priority` may take the output from what plays at
// `current`: never during an Emergency call, and not when outranked.
bool PageMayTakeOutput(unsigned priority, unsigned current, const CallController& calls);

// Gives the page's port the sound device for playback: a sound port made
// on the device type's indexes (kept when one exists), attached to `port`;
// a failed attach is recovered once with a fresh sound port. Failures are
// logged under `sender` with `errorPrefix` before the text. What played
// before with a lower rank has let go of the device (sm_close_snd_dev):
// the stack keeps one sound port, and the page needs a real one in it,
// not the bridge's null device.
void PageTakeSoundDevice(MediaPort* port, const char* sender, const char* errorPrefix);

// Called for each packet of the page that plays on `port`: when the sound
// port has failed (a device error stops it for good) or is missing, a new
// one is made and attached, at most once a second, so the rest of the page
// is heard once the device is back.
void PageKeepSoundDevice(MediaPort* port);
