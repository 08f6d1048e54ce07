/*
 * Pairs a speaker channel with a line channel on a PoE-powered amplifier. Three input lines give
 * the PoE class, which the speaker's power table uses to limit the watt steps. The class has to be
 * known before the channels are made, because they copy it.
 */
#include "zeltadsp/VolumeZR45P3.h"
#include "zeltadsp/CLog.h"
#include "zeltadsp/GPIO.h"
#include "zeltadsp/PowerSense.h"

#include "ModelSteps.h"

ChannelVolumeZR45P3::ChannelVolumeZR45P3(uint16_t uAddress, uint16_t uAddressCut, int16_t iGain, bool is1701,
					 eCHType type, int poeClass, platform::Clock& clock)
	: ChannelVolumeDSP(uAddress, uAddressCut, iGain, is1701, clock), _iPOEClass(poeClass)
{
	mSetStepKind(type, 0);
}

uint8_t ChannelVolumeZR45P3::mSetGainWatt(eWatts step)
{
	if (_eChType != eCHTypeWatt)
		return eDSPReturnFailure;
	auto s = modelsteps::poeWatts(static_cast<unsigned>(step), _iPOEClass);
	return mApplyStep(s.dB, s.accepted, s.recorded);
}

uint8_t ChannelVolumeZR45P3::mSetGainVolt(eLine step)
{
	return mSetLineLevel(step);
}

VolumeZR45P3::VolumeZR45P3()
{
	_T0 = std::make_unique<GPIOIN>(86);
	_T1 = std::make_unique<GPIOIN>(88);
	_T2 = std::make_unique<GPIOIN>(89);
	// Needs the three inputs created above. A later call updates _POEMode only; the channels keep
	// the class they were built with.
	mGetPOEMode();

	// Both channels share cut block 189: closing either channel
	// mutes both and stops a fade of either.
	auto* speaker = new ChannelVolumeZR45P3(195, 189, -18, true, eCHTypeWatt, _POEMode);
	auto* line = new ChannelVolumeZR45P3(196, 189, -3, true, eCHTypeVolt, _POEMode);
	// Replaces the cut object the line channel made for itself, so both channels use one object,
	// one lock and one epoch.
	line->mShareCutBlock(*speaker);
	channels.resize(2);
	channels[eZR45ChSpeaker] = speaker;
	channels[eZR45ChLine] = line;
	_ChCnt = 2;
}

VolumeZR45P3::~VolumeZR45P3()
{
	mDeleteChannels();
}

uint8_t VolumeZR45P3::mGetPOEMode()
{
	const unsigned t0 = _T0->mGetValue() ? 1 : 0;
	const unsigned t1 = _T1->mGetValue() ? 1 : 0;
	const unsigned t2 = _T2->mGetValue() ? 1 : 0;
	// Lines reading 1, 1, 0 give index 3, which is class 4; all three at 1 give index 7, class 3.
	_POEMode = zeltadsp::powersense::poeClassOf(t0, t1, t2);
	CLog::Write(1, "POE Class: %d\n", static_cast<int>(_POEMode));
	return static_cast<uint8_t>(_POEMode);
}
