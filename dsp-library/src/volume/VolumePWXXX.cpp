/*
 * Pairs a line channel, set in volt steps, with an amplifier channel, set in dB steps around a
 * base. The board name picks the model before the channels are made, since each keeps its index
 * from construction. Each setter refuses the other channel's kind of step.
 */
#include "zeltadsp/VolumePWXXX.h"

#include "ModelSteps.h"

namespace {
const char* const kModels[4] = {"PW100", "PW200", "PW500", "PW800"};
}

ChannelVolumePWXXX::ChannelVolumePWXXX(uint16_t uAddress, uint16_t uAddressCut, int16_t iGain, bool is1701,
				       eCHType type, int modelIndex, platform::Clock& clock)
	: ChannelVolumeDSP(uAddress, uAddressCut, iGain, is1701, clock), _iModel(modelIndex)
{
	mSetStepKind(type, type == eCHTypeDB ? eDB0 : 0);
}

uint8_t ChannelVolumePWXXX::mSetGainDB(eDB step)
{
	if (_eChType != eCHTypeDB)
		return eDSPReturnFailure;
	// On a high-impedance line all models share one base; only a low-impedance load makes the
	// model count. An unknown board has index 0, and any index without a case of its own takes the
	// 100 base.
	int base = ePWXXXBaseHighZ;
	if (_eImp != eImpedanceHIZ) {
		switch (_iModel) {
		case ePWXXXType200:
			base = ePWXXXBaseLowZ200;
			break;
		case ePWXXXType500:
			base = ePWXXXBaseLowZ500;
			break;
		case ePWXXXType800:
			base = ePWXXXBaseLowZ800;
			break;
		default:
			base = ePWXXXBaseLowZ100;
			break;
		}
	}
	auto s = modelsteps::dbAroundBase(static_cast<unsigned>(step), base);
	return mApplyStep(s.dB, s.accepted, s.recorded);
}

uint8_t ChannelVolumePWXXX::mSetGainVolt(eLine step)
{
	if (_eChType != eCHTypeVolt)
		return eDSPReturnFailure;
	switch (step) {
	case eLine2V:
		return mApplyStep(ePWXXXLine_2V, true, eLine2V);
	case eLine3V:
		return mApplyStep(ePWXXXLine_3V, true, eLine3V);
	default:
		// An unknown step carries the 2 V level but is marked as not accepted.
		return mApplyStep(ePWXXXLine_2V, false, 0);
	}
}

uint8_t ChannelVolumePWXXX::mSetImpedance(eImpedance e)
{
	_eImp = e == eImpedanceHIZ ? eImpedanceHIZ : eImpedanceLOWZ;
	// The amplifier's base has just changed, so its kept step is applied again. The line channel
	// only stores the impedance.
	if (_eChType == eCHTypeDB)
		mSetGainDB(static_cast<eDB>(_uGainEnum));
	return eDSPReturnSuccess;
}

VolumePWXXX::VolumePWXXX()
{
	mGetDeviceType();
	const int model = modelsteps::modelIndex(kModels, _sDeviceType.c_str());

	channels.resize(2);
	channels[ePWXXXChLine] = new ChannelVolumePWXXX(2334, 1080, -9, false, eCHTypeVolt, model);
	channels[ePWXXXChAmp] = new ChannelVolumePWXXX(2335, 1077, 7, false, eCHTypeDB, model);
	_ChCnt = 2;
}

VolumePWXXX::~VolumePWXXX()
{
	mDeleteChannels();
}
