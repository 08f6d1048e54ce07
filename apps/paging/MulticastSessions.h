#pragma once
// The receive sessions of the channel table: one decode-only RTP session
// per row, all running for the life of the SIP side. Which page is heard
// is chosen by pausing and resuming rows, one by one or as a group by
// priority or codec.
//
// Threads: sessions start and end on the main thread; pause and resume
// come from the SIP worker, media threads (personality hooks) and the main
// thread. The stream handles of the rows are guarded by
// g_mc_stream_mutex, which is never held while calling a hook.
#include <cstdint>
#include <mutex>
#include <string>

#include "CallMedia.h"
#include "SipStatus.h"

class MediaStream;

extern std::mutex g_mc_stream_mutex;

// Starts the session of row `index` on `address`:`port` and gives the row
// its stream, port name and priority. A stream that cannot be created
// starts the network recovery tool and ends the process.
[[nodiscard]] sm_status_t MulticastSessionStart(const std::string& codec, const std::string& address, uint16_t port,
				  sm_media_dir dir, unsigned index);
void MulticastSessionEnd(MediaStream* stream);
void MulticastEndAllSessions();
// A null stream does nothing.
void MulticastSessionPause(MediaStream* stream);
void MulticastSessionResume(MediaStream* stream);

// Group operations over the started rows. "Lower" and "higher" priority
// both mean the rows whose priority number is `priority` or larger, so
// enabling with p undoes disabling with p.
void DisableOpusMulticasts();
void EnableOpusMulticasts();
void EnableG722Multicasts();
void DisableLowerPriorityMulticasts(unsigned priority);
void EnableHigherPriorityMulticasts(unsigned priority);
// Resumes the rows from `priority` up to those of `heldOff`, which stay as
// they are, one by one.
void EnableMulticastsBelow(unsigned priority, unsigned heldOff);
void DisableMulticastPriority(unsigned priority);

// For an intercom call on a type whose call ends a page: pauses the pages
// the call outranks and drops the sound port. The page that plays is that
// of g_current_stream, or the one given (its port name and priority).
void ShutdownIncomingStreams();
void ShutdownIncomingStreams(const char* page, unsigned priority);

// Station-based audio distribution on or off.
void StationBasedADMulticastChannel(bool enable);
