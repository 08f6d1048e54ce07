#pragma once
// What a single-output personality needs of a page's stream before it
// takes the output: the stream's port and its channel-table information.
#include "media/KorvaneMedia.h"

class MediaPort;
class MediaStream;

// The stream's port, with its information in `info`; null, with the reason
// logged under `sender`, when the stream has no port, or the port is not a
// page of the channel table.
MediaPort* PageStreamPort(MediaStream* stream, const char* sender, KorvaneStreamInfo& info);
