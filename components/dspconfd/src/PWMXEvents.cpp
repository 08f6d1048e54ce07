/*
 * Builds the edge handlers for the amplifier's protection and channel-1 clip lines and turns line
 * levels plus temperature into a named state. CreateEventHandler picks a handler by the binding's
 * kind, creates it on first use and afterwards only replaces its context. A protection edge runs
 * protectionEvent, which samples the model, classifies, logs through the shared throttle and
 * returns the verdict to the handler. The protection callback also looks up the clip handler at
 * each edge, so the two subscriptions may come in either order.
 */
#include "PWMXEvents.h"

#include <cstdio>
#include <memory>
#include <string>

#include "AsyncEventHandler.h"
#include "AutoMessageHandler.h"
#include "MixerConfig.h"
#include "zeltadsp/GPIO.h"
#include "zeltadsp/Temp.h"
#include "zeltadsp/krpwxxx.h"

namespace {

// One handler per line for the life of the process, re-targeted to the
// newest subscription: the watches that use them end with their manager.
std::unique_ptr<AsyncEventHandler> ProtectionEventHandler;
std::unique_ptr<AsyncEventHandler> ClipEventHandler;

unsigned raw(GPIOIN* line)
{
	// The lines are active low, so a missing one reads 1, inactive, and cannot by itself suggest
	// mute, clip or disable.
	return line ? line->mGetValue() : 1;
}

struct Class {
	const char* name;
	const char* meaning;
	const char* action;
	bool protection;
};

}  // namespace

namespace pwmx {

protection::Throttle& processThrottle()
{
	static protection::Throttle throttle;
	return throttle;
}

bool protectionEvent(krpwxxx& model, GPIOIN* eventLine, protection::Throttle& throttle)
{
	const int64_t now = protection::nowSeconds();
	const unsigned muteRaw = raw(model.mMute());
	const unsigned dsirpRaw = raw(model.mDisRP());
	const unsigned clip1Raw = raw(model.mClipCH1());
	const unsigned clip2Raw = raw(model.mClipCH2());
	const unsigned dsirp = model.mGetDSIRP();
	const unsigned clip1 = model.mGetClip1();
	const unsigned clip2 = model.mGetClip2();
	const unsigned event = eventLine ? (eventLine->mGetValue() != 0) : 0;
	// Without a sensor the temperature is -1, which can never pass the thermal limit below.
	const int temp = model.mTemp() ? static_cast<int16_t>(model.mTemp()->mGetTemp()) : -1;

	const bool ampDisabled = dsirp == 0;
	const bool rawDisabled = dsirpRaw == 0;
	const bool muteActive = muteRaw == 0;
	// Either reading at 0 counts as clip: masked 1 with raw 0 still gives true.
	const bool clipCh1 = clip1 == 0 || clip1Raw == 0;
	const bool clipCh2 = clip2 == 0 || clip2Raw == 0;

	// The first match wins, so the order matters. Mute comes before every fault: masked 0 at 90
	// degrees with mute active is NO_FAULT_MUTED. Unmuted, masked 1 with raw 0 is NO_FAULT_MASKED;
	// masked 0 is thermal at 85 degrees, but at 84 it falls through to the clip test.
	Class c;
	if (!ampDisabled && !rawDisabled)
		c = {"NO_FAULT", "Dis_Read/Protect is inactive; amplifier is not reporting protect/disable",
		     "No action needed", false};
	else if (muteActive)
		c = {"NO_FAULT_MUTED", "Amplifier output is disabled/readback active while MUTE is active",
		     "Normal during call setup/teardown or intentional muting", false};
	else if (!ampDisabled)
		c = {"NO_FAULT_MASKED", "Raw Dis_Read/Protect state was suppressed by PWMX mute-aware helper",
		     "No action needed unless audio is unexpectedly missing", false};
	else if (temp > 84)
		c = {"POSSIBLE_THERMAL_PROTECTION", "Amplifier disabled unexpectedly and temperature is high",
		     "Check cooling, airflow, fan, enclosure temperature, and speaker load", true};
	else if (clipCh1 || clipCh2)
		c = {"POSSIBLE_OVERLOAD_OR_CURRENT_LIMIT",
		     "Amplifier disabled unexpectedly while clip/current-limit signal is active",
		     "Check speaker wiring, load impedance, transformer taps, shorts, and audio level", true};
	else
		c = {"POSSIBLE_PROTECTION", "Amplifier disabled unexpectedly; not explained by mute, temperature, or clip",
		     "Check amp rails, load wiring, input signal, and reproduce with detailed logging", true};

	std::string suffix;
	if (throttle.due(now, suffix)) {
		auto active = [](bool on) { return on ? "ACTIVE" : "inactive"; };
		std::printf("PWMX amplifier state: class=%s | meaning=\"%s\" | action=\"%s\" | temp=%dC | amp_disabled=%s"
			    " | mute=%s | clip_ch1=%s | clip_ch2=%s | protection_reported=%s | raw: event_gpio=%u"
			    " dsirp_masked=%u dsirp_raw=%u mute_raw=%u clip1_masked=%u clip1_raw=%u clip2_masked=%u"
			    " clip2_raw=%u%s\n",
			    c.name, c.meaning, c.action, temp, ampDisabled ? "YES" : "NO", active(muteActive),
			    active(clipCh1), active(clipCh2), c.protection ? "YES" : "NO", event, dsirp, dsirpRaw,
			    muteRaw, clip1, clip1Raw, clip2, clip2Raw, suffix.c_str());
	}
	// Kept outside the throttle, so a reported protection touches the marker even when its log
	// line is held back.
	if (c.protection)
		protection::touchMarker();
	return c.protection;
}

}  // namespace pwmx

AsyncEventHandler* DSPnodeRefPWMX::CreateEventHandler(void* context)
{
	auto line = std::get_if<GPIOIN*>(&m_NodeRef);
	if (!line || !*line)
		return nullptr;
	krpwxxx* model = PWMXconfig::Instance(nullptr).GetAPI();
	if (nr_ == DSP_NODE_REF_PROTECTION) {
		if (!ProtectionEventHandler) {
			ProtectionEventHandler = std::make_unique<AsyncEventHandler>(*line, false, context);
			ProtectionEventHandler->SetCB([model](GPIOIN& l, AsyncEventHandler::Related& related) {
				// The channel-1 clip is re-read and pushed with the protection.
				if (ClipEventHandler && ClipEventHandler->GetData())
					related.push_back(static_cast<JSON2DSPassociation*>(ClipEventHandler->GetData()));
				return pwmx::protectionEvent(*model, &l, pwmx::processThrottle());
			});
		}
		// A reused handler still carries the previous subscription's context, so it is replaced on
		// every call.
		ProtectionEventHandler->SetData(context);
		return ProtectionEventHandler.get();
	}
	// Clip bindings on any line other than channel 1's get no handler.
	if (nr_ == DSP_NODE_REF_CLIP && *line == model->mClipCH1()) {
		if (!ClipEventHandler) {
			ClipEventHandler = std::make_unique<AsyncEventHandler>(*line, false, context);
			// Uses the model's masked clip reading, not the raw level of the line; 0 means
			// clipping.
			ClipEventHandler->SetCB(
				[model](GPIOIN&, AsyncEventHandler::Related&) { return model->mGetClip1() == 0; });
		}
		ClipEventHandler->SetData(context);
		return ClipEventHandler.get();
	}
	return nullptr;
}
