/*
 * Turns a device type into a set of channel volumes and steers the hardware through it. The
 * constructor builds the set, marks every gain as muted and closes the channels. Calls that touch
 * the hardware first look the channel up with channelVolume, and a null result ends them without
 * effect. Two levels stay apart: currentGain_ holds the volume asked for, while SetOutputPower
 * picks the hardware level underneath it.
 */
#include "GainController.h"

#include "DeviceFacts.h"
#include "KorvaneLogger.h"
#include "KorvaneShared.h"
#include "VolumeHBX.h"
#include "VolumeM730V1.h"
#include "VolumeM730V2.h"
#include "VolumeM730V3.h"
#include "VolumeOBX7.h"
#include "VolumeZR12P.h"

#include "zeltadsp/ChannelVolume.h"
#include "zeltadsp/VolumeAMP.h"
#include "zeltadsp/VolumeLNK25P2.h"
#include "zeltadsp/VolumeMixer.h"
#include "zeltadsp/VolumePWXXX.h"
#include "zeltadsp/VolumeRKT07.h"
#include "zeltadsp/VolumeZR25P2.h"
#include "zeltadsp/VolumeZR450P.h"
#include "zeltadsp/VolumeZR45P3.h"
#include "LogSink.h"

#include <iostream>
#include <utility>

namespace {
const ModuleLog kLog{"volume"};
}  // namespace

namespace {

// A volume set with the channel count from the device facts; null and 0 go together for an unknown
// device.
struct Built {
	std::unique_ptr<DeviceVolBase> set;
	unsigned channels;
};

// Null stands for a kind without a set; buildSet turns that into a warning and zero channels.
std::unique_ptr<DeviceVolBase> makeSet(VolumeSetKind kind)
{
	switch (kind) {
	case VolumeSetKind::M730V1:
		return std::make_unique<VolumeM730V1>();
	case VolumeSetKind::M730V2:
		return std::make_unique<VolumeM730V2>();
	case VolumeSetKind::M730V3:
		return std::make_unique<VolumeM730V3>();
	case VolumeSetKind::OBX7:
		return std::make_unique<VolumeOBX7>();
	case VolumeSetKind::HBX:
		return std::make_unique<VolumeHBX>();
	case VolumeSetKind::ZR12P:
		return std::make_unique<VolumeZR12P>();
	case VolumeSetKind::Mixer:
		return std::make_unique<VolumeMixer>();
	case VolumeSetKind::AMPG12C:
		return std::make_unique<VolumeAMPG12C>();
	case VolumeSetKind::AMPG22C:
		return std::make_unique<VolumeAMPG22C>();
	case VolumeSetKind::AMPG14C:
		return std::make_unique<VolumeAMPG14C>();
	case VolumeSetKind::AMPG24C:
		return std::make_unique<VolumeAMPG24C>();
	case VolumeSetKind::ZR25P2:
		return std::make_unique<VolumeZR25P2>();
	case VolumeSetKind::PWXXX:
		return std::make_unique<VolumePWXXX>();
	case VolumeSetKind::ZR450P:
		return std::make_unique<VolumeZR450P>();
	case VolumeSetKind::ZR45P3:
		return std::make_unique<VolumeZR45P3>();
	case VolumeSetKind::LNK25P2:
		return std::make_unique<VolumeLNK25P2>();
	case VolumeSetKind::RKT07:
		return std::make_unique<VolumeRKT07>();
	case VolumeSetKind::None:
		break;
	}
	return nullptr;
}

Built buildSet(const DeviceFacts& facts)
{
	// The count comes from the facts and not from the set, so channelVolume checks a channel
	// against both.
	if (std::unique_ptr<DeviceVolBase> set = makeSet(facts.volumeSet))
		return {std::move(set), facts.channels};
	kLog.warning("GainController: Adjust Unknown device");
	return {nullptr, 0};
}

const std::pair<const char*, eDB> kDbTexts[] = {
	{"-6", eDB_6}, {"-5", eDB_5}, {"-4", eDB_4}, {"-3", eDB_3}, {"-2", eDB_2}, {"-1", eDB_1}, {"0", eDB0},
	{"1", eDB1},   {"2", eDB2},   {"3", eDB3},   {"4", eDB4},   {"5", eDB5},   {"6", eDB6},
};

const std::pair<const char*, eWatts> kWattTexts[] = {
	{"1/8", eWatts_0_125}, {"1/4", eWatts_0_25}, {"1/2", eWatts_0_5}, {"1", eWatts_1},
	{"2", eWatts_2},       {"4", eWatts_4},      {"8", eWatts_8},
};

}  // namespace

GainController::GainController(std::string deviceType) : deviceType_(std::move(deviceType))
{
	// Of an unknown type only a null set and zero channels remain, which turns the later channel
	// calls into no-ops.
	Built b = buildSet(DeviceFacts::Of(deviceType_));
	dV = std::move(b.set);
	numChannels_ = b.channels;
	// Filled before the loop below, so that even channels without hardware read as muted and not
	// as 0 dB, the array's initial value.
	for (auto& g : currentGain_)
		g = volumeMuteLevel;
	for (unsigned n = 1; n <= numChannels_; ++n)
		Mute(n);
}

// Defaulted here because the header only declares DeviceVolBase, and unique_ptr needs the full
// type to delete it.
GainController::~GainController() = default;

ChannelVolume* GainController::channelVolume(unsigned channel)
{
	// Channels count from 1 and the vector from 0, so 0 must be refused before the subtraction
	// below wraps round.
	if (!dV || channel == 0 || channel > numChannels_ || channel > dV->channels.size())
		return nullptr;
	return dV->channels[channel - 1];
}

void GainController::Adjust(int gain, unsigned channel, unsigned fade_ms)
{
	ChannelVolume* cv = channelVolume(channel);
	if (!cv)
		return;
	const std::string ch = std::to_string(channel);
	// A repeat is dropped only without a fade; the same gain with a fade starts the ramp again.
	if (currentGain_[channel - 1] == gain && fade_ms == 0) {
		kLog.warning("Gain " + std::to_string(gain) + " is already set for channel " + ch);
		return;
	}
	int played = gain;
	// Only the played value is capped: a gain of 3 plays at 0 dB, while currentGain_ keeps the 3
	// that was asked for.
	if (gain > 0) {
		kLog.error("Gain is > 0 - SIP.config is outdated");
		played = 0;
	}
	kLog.info("Adjusting gain (async) to " + std::to_string(gain) + " for channel " + ch +
					   "  (fade: " + std::to_string(fade_ms) + " ms)");
	currentGain_[channel - 1] = gain;
	cv->mOpenChannelAsync(played, fade_ms);
}

void GainController::AdjustSync(int gain, unsigned channel)
{
	ChannelVolume* cv = channelVolume(channel);
	if (!cv)
		return;
	const std::string ch = std::to_string(channel);
	// There is no fade to restart here, so an equal gain is always dropped.
	if (currentGain_[channel - 1] == gain) {
		kLog.warning("Gain " + std::to_string(gain) + " is already set for channel " + ch);
		return;
	}
	currentGain_[channel - 1] = gain;
	kLog.info("Adjusting gain (sync) to " + std::to_string(gain) + " for channel " + ch + "  (fade: 0 ms)");
	cv->mOpenChannel(gain, 0);
}

void GainController::Mute(unsigned channel)
{
	ChannelVolume* cv = channelVolume(channel);
	if (!cv)
		return;
	// Recording the mute level lets a later Adjust to the former gain through, which would
	// otherwise count as a repeat. Mute itself has no repeat check, and the constructor needs
	// that: its gains already stand at the mute level when it closes the channels.
	currentGain_[channel - 1] = volumeMuteLevel;
	kLog.info("Muting output for channel " + std::to_string(channel));
	cv->mCloseChannel();
}

// The device's power unit decides how the text is read: "2" is 2 volts, +2 dB or 2 watts. Text
// that matches no step still sets a default, so the channel never keeps its former level after a
// bad setting.
void GainController::SetOutputPower(std::string text, unsigned channel)
{
	ChannelVolume* cv = channelVolume(channel);
	if (!cv)
		return;
	const DeviceFacts& facts = DeviceFacts::Of(deviceType_);
	if (facts.powerUnit == PowerUnit::Volts) {
		kLog.out() << "Setting output power to " << text << " volts for line-out " << std::endl;
		// Starts at the default, which the last branch only has to report.
		eLine step = eLine2V;
		if (text == "2") {
			step = eLine2V;
		} else if (text == "3") {
			step = eLine3V;
		} else {
			kLog.out() << "SetOutputPower" << ": cannot set power to " << text
				  << " - setting to default power of 2V" << std::endl;
		}
		cv->mSetGainVolt(step);
		return;
	}
	if (facts.powerUnit == PowerUnit::Decibels) {
		kLog.out() << "Setting output power to " << text << " dB for channel " << channel << std::endl;
		for (const auto& [word, step] : kDbTexts) {
			if (text == word) {
				cv->mSetGainDB(step);
				return;
			}
		}
		kLog.out() << "SetOutputPower" << ": cannot set power to " << text
			  << " dB - setting to default power of 0dB" << std::endl;
		cv->mSetGainDB(eDB0);
		return;
	}
	// Watts serve for each unit other than volts and decibels. The match is exact, so "0.5" is not
	// taken for "1/2".
	for (const auto& [word, step] : kWattTexts) {
		if (text == word) {
			cv->mSetGainWatt(step);
			return;
		}
	}
	// The two highest steps depend on the model: with maxWatts at 16, "16" is set but "32" falls
	// through to the 1/2 watt default.
	if (text == "16" && facts.maxWatts >= 16) {
		cv->mSetGainWatt(eWatts_16);
		return;
	}
	if (text == "32" && facts.maxWatts >= 32) {
		cv->mSetGainWatt(eWatts_32);
		return;
	}
	kLog.out() << "SetOutputPower" << ": cannot set power to " << text << " - setting to default power of 1/2 Watt"
		  << std::endl;
	cv->mSetGainWatt(eWatts_0_5);
}

void GainController::SetImpedance(std::string text, unsigned channel)
{
	if (!DeviceFacts::Of(deviceType_).settableImpedance) {
		kLog.out() << "Cannot set impedance for this device type" << std::endl;
		return;
	}
	// Only these two spellings choose low impedance; other text, such as "Low" or an empty one,
	// chooses high.
	if (ChannelVolume* cv = channelVolume(channel))
		cv->mSetImpedance(text == "LOW" || text == "low" ? eImpedanceLOWZ : eImpedanceHIZ);
}

bool GainController::IsChannelOpen(unsigned channel)
{
	ChannelVolume* cv = channelVolume(channel);
	return cv && cv->mIsChannelOpen();
}

int GainController::CurrentGain(unsigned channel) const
{
	// Checks the range itself because channelVolume is not const, and also guards the fixed size
	// of the gain array.
	if (!dV || channel == 0 || channel > numChannels_ || channel > currentGain_.size())
		return volumeMuteLevel;
	return currentGain_[channel - 1];
}

int GainController::GetOutVolumeGain(unsigned channel)
{
	ChannelVolume* cv = channelVolume(channel);
	// A missing channel gives 0, which a caller cannot tell from a real level of 0.
	return cv ? cv->mGetGain() : 0;
}

int GainController::GetEffectiveGain(unsigned channel)
{
	ChannelVolume* cv = channelVolume(channel);
	// Adds the hardware level to the volume asked for: -9 dB and -12 dB give -21 dB on a DSP
	// channel.
	return cv ? cv->mGetGain() + currentGain_[channel - 1] : volumeMuteLevel;
}
