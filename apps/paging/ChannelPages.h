#pragma once
// What a personality with several playback channels needs around a page:
// the channel-table row and sound-port format of a page, the page-end
// checks (one timer entry per channel on the shared heap, whose check
// reads the channel's priority through the personality's reader) and the
// list of the streams each channel plays.
//
// Threads: SetupChannelPageTimers on the run loop at start-up; the arm
// from the media thread while the run loop's poll may re-arm the same
// entry (the arm-if-idle step makes that safe); the rest from any.
#include <array>
#include <atomic>
#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "PortController.h"
#include "media/KorvaneMedia.h"

class ChannelRecords;
class MediaPort;
class MediaStream;
struct s_multicast_channel_cfg;

namespace channelpages {

// The channel-table row of the pages of `priority`; null when none.
const s_multicast_channel_cfg* RowOf(unsigned priority);
// The sound-port format of the row's pages (G.722 without a row).
CodecType CodecOf(const s_multicast_channel_cfg* row);
// The port list of the first row whose stream is `stream`; empty if none.
std::vector<unsigned> RowPorts(const MediaStream* stream);
// The ports of an audio-distribution page (the station-based stream's
// list or the configured one, with the MULTICAST line that says which:
// logged, or handed back in `line` when given), else the ports of its row.
std::vector<unsigned> PagePorts(const MediaStream* stream, const KorvaneStreamInfo& info,
				const char** line = nullptr);

// The level a port plays at for what it plays (`priority`): the port's
// intercom volume (`intercomVolume`, a number as text) for an emergency
// intercom or intercom call, else the volume of the channel-table row of
// that priority; none without such a row, and none for an idle port.
std::optional<int> PlayingVolume(unsigned priority, const std::string& intercomVolume);

// After a page or call ends: the pages it paused play again. While a
// line-input stream the server started plays, only the G.722 channels
// (its own stream is Opus); otherwise those from `priority` on.
void ResumePausedPages(bool lineInputActive, unsigned priority);

using PriorityReader = unsigned (*)();

// Channels 1 to `channels` (at most 4); readers[k - 1] gives channel k's
// priority. A failed allocation logs at ERROR "<operation>: Failed to
// allocate pool for CH<k> multicast timer" and ends the process (status
// 1); false when the exit hook returned.
bool SetupChannelPageTimers(unsigned channels, const PriorityReader* readers, const char* operation);

// Arms the channel's check 1 s ahead unless it is armed already, and
// stamps the channel's last packet now. Without a heap to arm it on (a
// failed schedule) the error "Error: pj_timer_heap_schedule failed
// (ch<k>)" goes out under `sender` and the process ends (status 1).
void StartChannelPageTimer(unsigned channel, const char* sender);

// "Channel Streams:", then "  <k>: <stream port name>" (or NONE) for
// channels 1 to `channels`, in the MULTICAST category.
void ShowChannelStreams(unsigned channels);

}  // namespace channelpages
