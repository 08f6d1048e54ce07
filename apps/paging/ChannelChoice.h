#pragma once
// Which channel a page or call of a given priority takes on the multi-
// channel amplifiers, and which port a page takes over from a less urgent
// one. Pure rules over the channel and port records: they lock nothing
// and log nothing, so the owner of the records may run them under its
// lock; the lines a rule has to say are handed back. A lower priority
// number is more urgent; LOWEST_PRIORITY is idle.
#include <optional>
#include <string>
#include <vector>

#include "KorvaneShared.h"

namespace channelchoice {


// Two-channel unit: `channels` holds the priorities of the channels in use
// (one when bridged, two otherwise). The first idle channel; else, bridged,
// channel 1 when it plays something no more urgent; else the channel of the
// less urgent stream when the request outranks it (none on a tie). 0: none.
unsigned TwoChannelFree(const std::vector<unsigned>& channels, unsigned priority);

// Four-channel unit: the first idle one of all four channels; else the
// least urgent channel the request strictly outranks, the lowest number
// winning a tie. 0: none.
unsigned FourChannelFree(const std::vector<unsigned>& channels, unsigned priority);

// Four-channel unit: every channel its mode uses (`busy`, channel numbers)
// plays something.
bool AllBusy(const std::vector<unsigned>& channels, const std::vector<unsigned>& busy);

// A page for one port that already plays a less urgent stream takes over
// the channel that feeds only that port.
struct Takeover {
	unsigned channel;
	// The table priority to pause: the stream the port played.
	unsigned paused;
};

// The INFO lines of a takeover (appended to `lines` when given): "Port
// <p> is already playing a lower
// priority stream (<its priority>)", or "(not shared with port <other>)"
// when `namesOtherPort`; then "<useChannel><channel> instead".
struct TakeoverTexts {
	bool namesOtherPort = false;
	const char* useChannel = " Use channel ";
};

// `portPriority[k]`: priority of output port k+1; `portMaps[k]`: ports fed
// by channel k+1. Two-channel rule: both channels in use, a one-port page
// outranking the port, the other port at another priority.
std::optional<Takeover> TwoChannelTakeover(const std::vector<unsigned>& portPriority,
					   const std::vector<std::vector<unsigned>>& portMaps,
					   const std::vector<unsigned>& ports, unsigned priority,
					   const TakeoverTexts& texts = {}, std::vector<std::string>* lines = nullptr);
// Four-channel rule, for when every channel of the mode is busy: a
// one-port page whose port plays priority q >= the page's (q != 0); the
// last channel that feeds only that port is taken.
std::optional<Takeover> FourChannelTakeover(const std::vector<unsigned>& portPriority,
					    const std::vector<std::vector<unsigned>>& portMaps,
					    const std::vector<unsigned>& ports, unsigned priority,
					    std::vector<std::string>* lines = nullptr);

}  // namespace channelchoice
