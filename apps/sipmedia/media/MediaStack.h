#pragma once
// The SIP stack's media state: its one sound-port slot and its conference
// bridge, where calls meet the sound device (slot 0).
//
// The slot holds either the bridge's sound device (opened by
// sm_set_snd_dev, or on first use of the bridge) or a sound port the
// program made for a stream (SoundPortCreate); both share it as the
// program expects. The slot has its own mutex, never held while calling
// into the SIP side.
#include "media/ConferenceBridge.h"
#include "media/SoundPort.h"

#include <mutex>

// The slot; callers that change it hold media_stack_snd_mutex().
SoundPort* media_stack_snd_port();
void media_stack_set_snd_port(SoundPort* snd);
std::recursive_mutex& media_stack_snd_mutex();

// The bridge, made at the media settings' clock rate (mono, 20 ms) on
// first use; null when it cannot be made.
ConferenceBridge* sm_conf();
[[nodiscard]] sm_status_t sm_conf_add_port(MediaPort* port, int* slot);
[[nodiscard]] sm_status_t sm_conf_remove_port(int slot);
// Routing a slot opens the bridge's sound device when the slot is empty.
[[nodiscard]] sm_status_t sm_conf_connect(int source, int sink);
[[nodiscard]] sm_status_t sm_conf_disconnect(int source, int sink);

// The devices of the bridge: opens them now (closing what the slot held)
// and tells the program through on_snd_dev_operation(1). A capture device
// of kNoSoundDevice opens the playback device alone.
[[nodiscard]] sm_status_t sm_set_snd_dev(int capture_dev, int playback_dev);
// A device-less clock keeps the bridge going; the device is closed and
// the program told with on_snd_dev_operation(0).
[[nodiscard]] sm_status_t sm_set_null_snd_dev();
// Closes whatever the slot holds.
void sm_close_snd_dev();
// Frees the bridge and the slot (teardown of the SIP side, tests).
void sm_media_shutdown();
// The bridge (when there is one) drops every slot of `port`, which is
// about to be freed.
void sm_conf_forget_port(const MediaPort* port);
