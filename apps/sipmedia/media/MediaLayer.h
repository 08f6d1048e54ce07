#pragma once
// The media half in one include: streams and their set-up, ports, sound
// ports, the bridge, the WAV player, call media and the program's hooks
// and globals.
#include "media/AudioCodec.h"
#include "media/CallMediaSession.h"
#include "media/ConferenceBridge.h"
#include "media/KorvaneMedia.h"
#include "media/MediaStack.h"
#include "media/MediaStream.h"
#include "media/MediaTransport.h"
#include "media/MulticastTable.h"
#include "media/SoundPort.h"
#include "media/SoundPorts.h"
#include "media/StreamSetup.h"
#include "media/WavPlayerPort.h"
