/*
 * Works out by comparing priority numbers which channel a new page or call gets, and when a
 * one-port page displaces what its port plays. Channels and ports are numbered from 1 while the
 * vectors start at 0, so a result is index + 1 and 0 stays free to mean no channel. The
 * free-channel rules look for an idle channel before they compare urgency; the takeover rules
 * judge the port's priority first and then search the port maps.
 */
#include "ChannelChoice.h"

#include <string>

namespace channelchoice {

namespace {

void say(std::vector<std::string>* lines, std::string line)
{
	if (lines)
		lines->push_back(std::move(line));
}

bool onlyPort(const std::vector<unsigned>& map, unsigned port)
{
	return map.size() == 1 && map[0] == port;
}

}  // namespace

unsigned TwoChannelFree(const std::vector<unsigned>& channels, unsigned priority)
{
	for (unsigned k = 0; k < channels.size(); ++k)
		if (channels[k] == LOWEST_PRIORITY)
			return k + 1;
	// Bridged, an equal priority is enough to take the channel; the two-channel comparison below
	// wants a strictly more urgent request.
	if (channels.size() == 1)
		return channels[0] >= priority ? 1 : 0;
	if (channels.size() != 2 || channels[0] == channels[1])
		return 0;
	// With channels at 5 and 9, neither idle, channel 2 is the lesser: a request at 7 gets it, one
	// at 9 gets 0.
	const unsigned lesser = channels[0] > channels[1] ? 1 : 2;
	return priority < channels[lesser - 1] ? lesser : 0;
}

unsigned FourChannelFree(const std::vector<unsigned>& channels, unsigned priority)
{
	for (unsigned k = 0; k < channels.size(); ++k)
		if (channels[k] == LOWEST_PRIORITY)
			return k + 1;
	unsigned best = 0;
	// The strict comparison with the best so far keeps the lower number on a tie: {4, 8, 8, 6}
	// with a request at 5 gives channel 2.
	for (unsigned k = 0; k < channels.size(); ++k)
		if (channels[k] > priority && (best == 0 || channels[k] > channels[best - 1]))
			best = k + 1;
	return best;
}

bool AllBusy(const std::vector<unsigned>& channels, const std::vector<unsigned>& busy)
{
	// Numbers outside the channel list are skipped, so an empty `busy` counts as all busy.
	for (unsigned c : busy)
		if (c >= 1 && c <= channels.size() && channels[c - 1] == LOWEST_PRIORITY)
			return false;
	return true;
}

std::optional<Takeover> TwoChannelTakeover(const std::vector<unsigned>& portPriority,
					   const std::vector<std::vector<unsigned>>& portMaps,
					   const std::vector<unsigned>& ports, unsigned priority, const TakeoverTexts& texts,
					   std::vector<std::string>* lines)
{
	if (portPriority.size() != 2 || portMaps.size() != 2 || ports.size() != 1)
		return std::nullopt;
	const unsigned port = ports[0];
	if (port < 1 || port > 2)
		return std::nullopt;
	const unsigned q = portPriority[port - 1];
	// The other port's entry: index 1 for port 1, index 0 for port 2.
	const unsigned r = portPriority[2 - port];
	if (!(priority < q && q != r))
		return std::nullopt;
	// Said before the search, so this line can be handed back even when no channel is found.
	say(lines, "Port " + std::to_string(port) + " is already playing a lower priority stream (" +
			   (texts.namesOtherPort ? "not shared with port " + std::to_string(3 - port) : std::to_string(q)) +
			   ")");
	for (unsigned k = 1; k <= 2; ++k)
		if (onlyPort(portMaps[k - 1], port)) {
			say(lines, texts.useChannel + std::to_string(k) + " instead");
			return Takeover{k, q};
		}
	return std::nullopt;
}

std::optional<Takeover> FourChannelTakeover(const std::vector<unsigned>& portPriority,
					    const std::vector<std::vector<unsigned>>& portMaps,
					    const std::vector<unsigned>& ports, unsigned priority,
					    std::vector<std::string>* lines)
{
	if (ports.size() != 1)
		return std::nullopt;
	const unsigned port = ports[0];
	if (port < 1 || port > portPriority.size())
		return std::nullopt;
	const unsigned q = portPriority[port - 1];
	if (!(q >= priority && q != 0))
		return std::nullopt;
	say(lines, "Port " + std::to_string(port) + " is already playing a lower priority stream (" + std::to_string(q) +
			   ")");
	std::optional<Takeover> out;
	for (unsigned k = 1; k <= portMaps.size(); ++k)
		if (onlyPort(portMaps[k - 1], port)) {
			say(lines, " Use channel " + std::to_string(k) + " instead");
			// No return here: a later match overwrites the earlier one, and each match adds its
			// own line.
			out = Takeover{k, q};
		}
	return out;
}

}  // namespace channelchoice
