/*
 * Builds amplifier sets of two or four channels and sets their gain in dB steps around a base
 * level. The board name gives the model and the bridge inputs tell which pairs are bridged; both
 * are read before the channels are made, because each channel takes them in its constructor. The
 * base then follows from model, bridging and the impedance set later.
 */
#include "zeltadsp/VolumeAMP.h"
#include "zeltadsp/GPIO.h"

#include "ModelSteps.h"

#include <cstdio>

namespace {

constexpr int16_t kStartGain = -12;
constexpr uint32_t kBridgeABLine = 45;
constexpr uint32_t kBridgeCDLine = 23;

const char* const kTwoChannelModels[4] = {"TW050", "TW100", "TW250", "TW500"};
const char* const kFourChannelModels[4] = {"QD050", "QD100", "QD250", "QD500"};

// A bridge input that reads other than 1 means the pair is bridged.
bool bridged(GPIOIN& line)
{
	return line.mGetValue() != 1;
}

}  // namespace

ChannelVolumeAMP::ChannelVolumeAMP(uint16_t uAddress, uint16_t uAddressCut, int16_t iGain, bool is1701,
				   int modelIndex, bool bridged, platform::Clock& clock)
	: ChannelVolumeDSP(uAddress, uAddressCut, iGain, is1701, clock), _iModel(modelIndex), _bBridged(bridged)
{
	mSetStepKind(eCHTypeDB, eDB0);
}

uint8_t ChannelVolumeAMP::mSetGainDB(eDB step)
{
	if (_eChType != eCHTypeDB)
		return eDSPReturnFailure;
	// Only a bridged pair on a high-impedance line gets the bridged base;
	// a low-impedance load is driven from the single-ended base.
	int base;
	// Any model index other than eAMPType500 takes the 250 base, including index 0 for an unknown
	// board.
	if (_eImp == eImpedanceHIZ && _bBridged)
		base = _iModel == eAMPType500 ? eAMPBaseBTL500HighZ : eAMPBaseBTL250HighZ;
	else
		base = _iModel == eAMPType500 ? eAMPBaseSE500HighZ : eAMPBaseSE250HighZ;
	auto s = modelsteps::dbAroundBase(static_cast<unsigned>(step), base);
	return mApplyStep(s.dB, s.accepted, s.recorded);
}

uint8_t ChannelVolumeAMP::mSetImpedance(eImpedance e)
{
	_eImp = e == eImpedanceHIZ ? eImpedanceHIZ : eImpedanceLOWZ;
	// The base depends on the impedance, so the kept step is applied again: step 8 stays base + 2,
	// but around the new base. Any value other than eImpedanceHIZ counts as low impedance.
	if (_eChType == eCHTypeDB)
		mSetGainDB(static_cast<eDB>(_uGainEnum));
	return eDSPReturnSuccess;
}

VolumeAMPBase::VolumeAMPBase(const Layout& layout)
{
	const bool four = layout.channels == 4;
	// Fills _sDeviceType, which the model lookup on the next line reads. With an empty name no
	// token matches and the model index is 0.
	mGetDeviceType();
	const int model = modelsteps::modelIndex(four ? kFourChannelModels : kTwoChannelModels, _sDeviceType.c_str());
	if (layout.sayHere) {
		std::printf("here\n");
		std::fflush(stdout);
	}

	_bridgeAB = std::make_unique<GPIOIN>(kBridgeABLine);
	const bool bridgedAB = bridged(*_bridgeAB);
	bool bridgedCD = false;
	if (four) {
		_bridgeCD = std::make_unique<GPIOIN>(kBridgeCDLine);
		bridgedCD = bridged(*_bridgeCD);
	}

	channels.resize(layout.channels);
	// Channels 0 and 1 follow the AB input, 2 and 3 the CD input. The state is copied into each
	// channel, so a later change of the input has no effect on them.
	for (uint8_t i = 0; i < layout.channels; ++i)
		channels[i] = new ChannelVolumeAMP(layout.gain[i], layout.cut[i], kStartGain, false, model,
						   i < 2 ? bridgedAB : bridgedCD);
	_ChCnt = layout.channels;
}

VolumeAMPBase::~VolumeAMPBase()
{
	// The base destructor does not delete the channels, so each set has to do it in its own.
	mDeleteChannels();
}

VolumeAMPG12C::VolumeAMPG12C() : VolumeAMPBase({{2313, 2314}, {1562, 1559}, 2, true}) {}

VolumeAMPG14C::VolumeAMPG14C() : VolumeAMPBase({{2313, 2314, 2311, 2312}, {1562, 1559, 1556, 1553}, 4, false}) {}

VolumeAMPG22C::VolumeAMPG22C() : VolumeAMPBase({{2373, 2374}, {1586, 1583}, 2, true}) {}

VolumeAMPG24C::VolumeAMPG24C() : VolumeAMPBase({{2373, 2374, 2375, 2376}, {1586, 1583, 1580, 1577}, 4, false}) {}

VolumeAMP2C::VolumeAMP2C() : VolumeAMPBase({{2073, 2074}, {1859, 1856}, 2, true}) {}

VolumeAMP4C::VolumeAMP4C() : VolumeAMPBase({{2073, 2074, 2075, 2076}, {1859, 1856, 1853, 1850}, 4, false}) {}
