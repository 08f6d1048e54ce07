/*
 * Ties an event to its source object. The constructor overload sets tSource, which decides the
 * accessor that returns obj. keep shares ownership, so a queued copy holds the source alive unless
 * it came from NonOwning.
 */
#include "EventInfo.h"

// Indexed by the enum values, so the order must match: EVENT_VOLUME_CHANGED is 4 and reads
// "VOL_Change".
const std::string EventInfo::strEventType[EVENT_END] = {"Call", "Mode", "DCS_Add", "VLCTRL_Add", "VOL_Change"};
const std::string EventInfo::strEventSource[SOURCE_END] = {"Port", "DCS", "ACS", "VLCTRL"};

EventInfo::EventInfo(EVENT event, const std::shared_ptr<KorvanePort>& src)
    : tEvent(event), tSource(SOURCE_PORT), obj(src.get()), keep(src)
{
}

EventInfo::EventInfo(EVENT event, const std::shared_ptr<KorvaneDigitalSwitch>& src)
    : tEvent(event), tSource(SOURCE_DCS), obj(src.get()), keep(src)
{
}

EventInfo::EventInfo(EVENT event, const std::shared_ptr<AnalogSwitchInput>& src)
    : tEvent(event), tSource(SOURCE_ACS), obj(src.get()), keep(src)
{
}

EventInfo::EventInfo(EVENT event, const std::shared_ptr<KorvaneVolumeController>& src)
    : tEvent(event), tSource(SOURCE_VLCTRL), obj(src.get()), keep(src)
{
}

const std::string& EventInfo::Type() const
{
	static const std::string unknown = "Unknown";
	// tEvent is public and may hold any value; EVENT_END itself reads "Unknown".
	return static_cast<int>(tEvent) >= 0 && tEvent < EVENT_END ? strEventType[tEvent] : unknown;
}

const std::string& EventInfo::Source() const
{
	static const std::string unknown = "Unknown";
	return static_cast<int>(tSource) >= 0 && tSource < SOURCE_END ? strEventSource[tSource] : unknown;
}
