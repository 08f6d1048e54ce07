/*
 * Drives a port through three blocks: the switch selects its source, the router which channel
 * reaches it, and the gain controller its level. One mutex covers the router, the switch and the
 * two recorded modes; gain calls are made after it is released. A port change that has no effect
 * on the recorded mode stops before the chip, so callers may repeat a selection freely.
 */
#include "PWOutputPorts.h"

#include <cstdio>
#include <string>

#include "GainController.h"
#include "KRPWRouter.h"
#include "KorvaneLogger.h"
#include "LogSink.h"

namespace {
const ModuleLog kLog{"pwXXX"};
}  // namespace

namespace {

bool validPort(unsigned port)
{
	return port >= 1 && port <= PWOutputPorts::kPorts;
}

const char* modeLine(eKRPWNetSw mode)
{
	switch (mode) {
	case KRPWNetSw_DEFAULT:
		return "  Mode = DEFAULT";
	case KRPWNetSw_PTT:
		return "  Mode = PTT";
	case KRPWNetSw_NETWORK:
		return "  Mode = NETWORK";
	}
	// A value outside the three modes gets no log line, but selectSource still writes it to the
	// switch.
	return nullptr;
}

}  // namespace

PWOutputPorts::PWOutputPorts(GainController& gain)
	: gain_(gain), router_(std::make_unique<KRPWRouter>()), netSwitch_(std::make_unique<KRPWNetSw>())
{
}

// Defined here because the header only forward-declares KRPWRouter, and unique_ptr needs the
// complete type to delete it.
PWOutputPorts::~PWOutputPorts() = default;

void PWOutputPorts::SetVolume(int dB, unsigned port, unsigned fadeMs)
{
	if (!validPort(port))
		return;
	{
		std::lock_guard<std::mutex> lock(mutex_);
		router_->mSetOutputGain(static_cast<uint8_t>(port), 0);
	}
	gain_.Adjust(dB, port, fadeMs);
}

void PWOutputPorts::Mute(unsigned port)
{
	if (validPort(port))
		gain_.Mute(port);
}

void PWOutputPorts::SetLineOutMode(eKRPWNetSw mode)
{
	selectSource(1, mode);
}

void PWOutputPorts::SetSpeakerMode(eKRPWNetSw mode)
{
	selectSource(2, mode);
}

void PWOutputPorts::selectSource(unsigned port, eKRPWNetSw mode)
{
	{
		std::lock_guard<std::mutex> lock(mutex_);
		eKRPWNetSw& stored = port == 1 ? routerModeLineOut_ : routerModeSpeaker_;
		// A repeat also skips the gain step below: a muted port already on DEFAULT stays muted
		// until SetVolume, which MonitorLineIn therefore calls itself.
		if (stored == mode)
			return;
		kLog.info(port == 1 ? "SetLineOutMode" : "SetSpeakerMode");
		if (const char* line = modeLine(mode))
			kLog.info(line);
		if (port == 1)
			netSwitch_->mSetModeLine(static_cast<uint8_t>(mode));
		else
			netSwitch_->mSetModeSpeaker(static_cast<uint8_t>(mode));
		// Recorded under the same lock as the chip write, so LineOutMode and SpeakerMode never
		// return a position not yet written.
		stored = mode;
	}
	// The local input plays at full level whatever the port played before.
	if (mode == KRPWNetSw_DEFAULT)
		gain_.AdjustSync(0, port);
}

eKRPWNetSw PWOutputPorts::LineOutMode() const
{
	std::lock_guard<std::mutex> lock(mutex_);
	return routerModeLineOut_;
}

eKRPWNetSw PWOutputPorts::SpeakerMode() const
{
	std::lock_guard<std::mutex> lock(mutex_);
	return routerModeSpeaker_;
}

void PWOutputPorts::EnableDefaultRoute()
{
	SetSpeakerMode(KRPWNetSw_DEFAULT);
	SetLineOutMode(KRPWNetSw_DEFAULT);
}

void PWOutputPorts::DisableDefaultRoute()
{
	// Each call locks separately, so another thread can see the speaker switched before the line
	// output.
	SetSpeakerMode(KRPWNetSw_NETWORK);
	SetLineOutMode(KRPWNetSw_NETWORK);
}

void PWOutputPorts::MapRouterInput(unsigned channel, unsigned port)
{
	// The port check serves for channels too, as both run from 1 to 2.
	if (!validPort(channel) || !validPort(port))
		return;
	kLog.printf("Routing from channel %u to output port %u\n", channel, port);
	std::lock_guard<std::mutex> lock(mutex_);
	router_->mMapInput(static_cast<uint8_t>(channel), static_cast<uint8_t>(port));
}

void PWOutputPorts::ResetChannel(unsigned channel)
{
	kLog.printf("Resetting channel %u\n", channel);
	std::lock_guard<std::mutex> lock(mutex_);
	router_->mResetChannel(static_cast<uint8_t>(channel));
}

void PWOutputPorts::ResetRouter()
{
	std::lock_guard<std::mutex> lock(mutex_);
	router_->mResetInputMap();
}

bool PWOutputPorts::SignalPresent(unsigned input)
{
	// Inputs run to 4, so validPort would wrongly refuse 3 and 4.
	if (input < 1 || input > 4)
		return false;
	std::lock_guard<std::mutex> lock(mutex_);
	return router_->mGetSignalPresent(static_cast<uint8_t>(input));
}
