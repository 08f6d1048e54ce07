// Talkback through the loudspeaker, and the ambient-noise modes: the unit
// as a sensor, or boosting its output from remote sensors' reports.
#include "ZR.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>

#include "ANSListener.h"
#include "AmbientNoiseSensor.h"
#include "ConfigFile.h"
#include "GainController.h"
#include "KorvaneConfiguration.h"
#include "KorvaneLogger.h"
#include "KorvaneShared.h"
#include "PersonalityCalls.h"
#include "LogSink.h"

namespace {
const ModuleLog kLog{"zrXX"};
}  // namespace

namespace {

// The voice switch takes numbers only: anything else would reach it as
// an option of its own.
std::string ToolNumber(const std::string& value, const char* fallback, const char* key)
{
	long number = 0;
	if (ParseAnsNumber(value, number))
		return std::to_string(number);
	kLog.warning(std::string(key) + " is not a number, using " + fallback);
	return fallback;
}

}  // namespace

void ZR::StartLoopbackListener()
{
	UnmuteMic();
	kLog.printf("Starting loopback listener \n");
	std::fflush(stdout);
	microphone_.StartVoiceSwitch(ToolNumber(configuration_->GetTalkbackThreshold(), "-40", "TALKBACK_THRESHOLD"),
				     ToolNumber(configuration_->GetTalkbackHoldTime(), "50", "TALKBACK_HOLDTIME"));
}

void ZR::TransportReady()
{
	// The voice switch listens on the microphone port.
	StopLoopbackListener();
	UpdateWatchdogTimer();
	StartLoopbackListener();
}

void ZR::BeforeConfigurationRestart()
{
	StopLoopbackListener();
	UpdateWatchdogTimer();
}

void ZR::ConfigureAmbientNoise(ePortType type)
{
	// The old sensor lets go of the capture device before a new one opens it.
	ambientNoiseSensor.reset();
	ansListener_.reset();
	HD::ConfigFile sip(sip_config_filename);
	if (type == PORT_TYPE_AMBIENT_NOISE_SENSOR)
		ambientNoiseSensor = std::make_unique<AmbientNoiseSensor>(sip, configuration_->GetAccountExtension(1));
	else if (type != PORT_TYPE_PTT_MICROPHONE)
		ansListener_ = std::make_unique<ANSListener>(sip, numChannels_);
}

int ZR::GetAmbientNoiseSample()
{
	if (!ambientNoiseSensor)
		return -1;
	ambientNoiseSensor->Sample();
	return 0;
}

void ZR::ServeAmbientNoise()
{
	const ePortType type = portType_.load();
	if (type == PORT_TYPE_AMBIENT_NOISE_SENSOR) {
		// The capture's blocking read paces the pass; without one the
		// pass would spin.
		if (GetAmbientNoiseSample() != 0 || !ambientNoiseSensor->Ready())
			RunLoopSleep(std::chrono::milliseconds(kSensorIdleMs));
		return;
	}
	if (type != PORT_TYPE_PTT_MICROPHONE)
		HandleANSAdjustment();
}

void ZR::HandleANSAdjustment()
{
	if (!ansListener_ || standaloneMode_ || ansListener_->GetNumListeners() == 0 ||
	    !gainController_->IsChannelOpen(1) || GetBaseVolume(1) == 0)
		return;
	personality::AmbientBoostSteps steps;
	steps.baseVolume = [this](unsigned port) { return GetBaseVolume(port); };
	// A silent port's report is its own: the next one is the next port's.
	steps.passOver = [this](unsigned port) { return GetBaseVolume(port) == 0; };
	// Heard, not kept: once the noise falls the output is back at its base.
	steps.apply = [this](int level, unsigned) { UpdateVolume(level, 0); };
	steps.logCapped = [](const std::string& text) { kLog.info(text); };
	personality::AdjustForAmbientNoise(*ansListener_, steps);
}
