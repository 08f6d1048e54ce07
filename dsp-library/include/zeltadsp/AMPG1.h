#pragma once
// DSP models of the first-generation two- and four-channel amplifiers
// (AMPG1 program). Construction downloads the program, builds the four
// channel strips, the network matrix, the analog router (the model is its
// visitor), the bridge switches and standby detectors, holds the standby
// lines low while the program loads, then applies and rewrites the
// settings file.
//
// Amplifier mute arming: after every change of the analog router the
// model tells the DSP driver, per amplifier pair, whether the pair's mute
// line follows the sound card's mute (armed) or stays released. Pink noise
// on a pair's strips disarms that pair.
//
// ampg1_2C and ampg1_4C are process-wide: mGetInstance() builds the object
// on first use and the first caller's paths hold for the life of the
// process. The constructors build independent objects (tests, tools).
//
// The sysfs lines must be exported: reading a missing one (the bridge
// inputs are read during construction) throws std::runtime_error.
//
// Threads: none of its own and no locks; one caller thread at a time.
#include <array>
#include <cstdint>
#include <memory>
#include <string>

#include "zeltadsp/AmpAnalogChannelG1.h"
#include "zeltadsp/GPIO.h"
#include "zeltadsp/GPIODriver.h"
#include "zeltadsp/InputValidator.h"
#include "zeltadsp/ReadbackBool.h"
#include "zeltadsp/Router.h"
#include "zeltadsp/RouterSimple.h"
#include "zeltadsp/SettingsModel.h"
#include "zeltadsp/SignalDetect.h"
#include "zeltadsp/SignalGain.h"
#include "zeltadsp/Switch.h"
#include "zeltadsp/Temp.h"
#include "zeltadsp/Visitor.h"

class AmpPresetList;
class MaskingPresetList;

class ampg1 : public zeltadsp::SettingsModel, public Visitor, public InputValidator {
public:
	// Re-evaluates the mute arming; the base has nothing to arm.
	void visit(Element* element) override;
	~ampg1() override;
	// Standby enabled: each pair's standby line follows its standby flag
	// (0 puts the pair in standby); disabled: both lines at 1.
	virtual void mPollAmpStandby();
	// Another strip carrying the same preset name: mode 0 gets the empty
	// preset, 1 the preset again, anything else loses the name.
	using InputValidator::mChangePresetName;
	void mChangePresetName(AmpAnalogChannelG1& strip, ePresetOverwiteMode mode) override;

	// Network matrix one-to-one, every output at 0 dB.
	int mResetInputMap();
	// Input 1 to outputs 1-2, input 2 to outputs 3-4, all gains 0 dB.
	int mInitAnalogRouter();

	bool mGetAmpStandbyEnable() const { return _StandbyEnable; }
	int mSetAmpStandbyEnable(bool enable)
	{
		_StandbyEnable = enable;
		return 0;
	}

	AmpAnalogChannelG1* mIN1() { return _In[0].get(); }
	AmpAnalogChannelG1* mIN2() { return _In[1].get(); }
	Switch* mMonoSWAB() { return _MonoAB.get(); }
	Switch* mMonoSWCD() { return _MonoCD.get(); }
	GPIOIN* mClipABCH1() { return _ClipAB1.get(); }
	GPIOIN* mClipABCH2() { return _ClipAB2.get(); }
	GPIOIN* mBridgeAB() { return _BridgeAB.get(); }
	GPIOIN* mDisRPAB() { return _DisRPAB.get(); }
	GPIODriver* mMuteAB() { return _MuteAB.get(); }
	GPIODriver* mStbyAB() { return _StbyAB.get(); }
	GPIODriver* mStbyCD() { return _StbyCD.get(); }
	Router* mAnalogRouter() { return _AnalogRouter.get(); }
	// The network matrix, which the input routers also drive.
	RouterSimple* mNetworkMatrix() { return _NetMatrix.get(); }
	AmpPresetList* mPresetList() { return _PresetList.get(); }
	SignalDetect* mSignalDetectAmpAB() { return _DetectAB.get(); }
	SignalDetect* mSignalDetectAmpCD() { return _DetectCD.get(); }
	Temp* mTempAB() { return _TempAB.get(); }
	SignalGain* mSignalGain1() { return _Gain1.get(); }

	// The pair's temperature while its mute and standby lines are up, else 32.
	int16_t mGetTempAB() { return pairUp(_MuteAB.get(), _StbyAB.get(), false) ? _TempAB->mGetTemp() : 32; }
	// The input while both of the pair's lines read 1, else 1.
	uint16_t mGetClipAB1() { return guarded(_ClipAB1.get(), _MuteAB.get(), _StbyAB.get()); }
	uint16_t mGetClipAB2() { return guarded(_ClipAB2.get(), _MuteAB.get(), _StbyAB.get()); }

protected:
	ampg1(std::string presetDir, std::string topNode);

	// Strip k (0-based) disarms its pair while its pink noise is on.
	bool pinkNoiseOn(size_t k) { return _In[k]->mGetENPN(); }
	void arm(uint8_t pair, bool armed);
	// The G1 rule for pair (a, b) of the analog router.
	bool pairArmed(uint8_t a, uint8_t b);
	void bridgeFrom(Switch& sw, GPIOIN& input);
	void mAfterLoad() override;
	// Installs cb on the pink-noise switches of the first n strips.
	void watchPinkNoise(size_t n);
	virtual void mPNCallbackAny() {}

	static bool pairUp(GPIODriver* mute, GPIODriver* standby, bool exactlyOne);
	static uint16_t guarded(GPIOIN* input, GPIODriver* mute, GPIODriver* standby);

	std::unique_ptr<GPIODriver> _StbyAB;
	std::unique_ptr<GPIODriver> _StbyCD;
	std::unique_ptr<AmpPresetList> _PresetList;
	std::unique_ptr<MaskingPresetList> _MaskingList;
	std::array<std::unique_ptr<AmpAnalogChannelG1>, 4> _In;
	std::unique_ptr<RouterSimple> _NetMatrix;
	std::unique_ptr<Router> _AnalogRouter;
	std::unique_ptr<Switch> _MonoAB;
	std::unique_ptr<Switch> _MonoCD;
	std::unique_ptr<TLVDSPControl> _DSPAccess;
	std::unique_ptr<SignalDetect> _DetectAB;
	std::unique_ptr<SignalDetect> _DetectCD;
	std::unique_ptr<ReadbackBool> _StbyFlagAB;
	std::unique_ptr<ReadbackBool> _StbyFlagCD;
	bool _StandbyEnable = false;

	// Lines, sensors and gains of the concrete models (CD ones 4C only).
	std::unique_ptr<GPIOIN> _ClipAB1, _ClipAB2, _ClipCD1, _ClipCD2;
	std::unique_ptr<GPIOIN> _BridgeAB, _BridgeCD, _DisRPAB, _DisRPCD;
	std::unique_ptr<GPIODriver> _MuteAB, _MuteCD;
	std::unique_ptr<Temp> _TempAB, _TempCD;
	std::unique_ptr<SignalGain> _Gain1, _Gain2;
};

class ampg1_2C : public ampg1 {
public:
	static ampg1_2C* mGetInstance();
	static ampg1_2C* mGetInstance(std::string settingsPath, std::string presetDir);
	ampg1_2C(std::string settingsPath, std::string presetDir);
	~ampg1_2C() override;

	// Pair 0 only.
	void visit(Element* element) override;
	// Line 508 only; logs "STBY On"/"STBY Off" at level 1.
	void mPollAmpStandby() override;
	// Pink noise on strip 1 or 2 disarms pair 0; otherwise the router decides. 0.
	uint8_t mPNCallback();

protected:
	void mPNCallbackAny() override { mPNCallback(); }
	void mSaveRecord(zeltadsp::record::Out& ar) override;
	void mLoadRecord(zeltadsp::record::In& ar) override;
};

class ampg1_4C : public ampg1 {
public:
	static ampg1_4C* mGetInstance();
	static ampg1_4C* mGetInstance(std::string settingsPath, std::string presetDir);
	ampg1_4C(std::string settingsPath, std::string presetDir);
	~ampg1_4C() override;

	// Pair 0, then pair 1.
	void visit(Element* element) override;
	// Pink noise on strip 1 or 2 disarms pair 0, on 3 or 4 pair 1; with
	// none on, the router decides for both. 0.
	uint8_t mPNCallback();

	AmpAnalogChannelG1* mIN3() { return _In[2].get(); }
	AmpAnalogChannelG1* mIN4() { return _In[3].get(); }
	GPIOIN* mClipCDCH1() { return _ClipCD1.get(); }
	GPIOIN* mClipCDCH2() { return _ClipCD2.get(); }
	GPIOIN* mBridgeCD() { return _BridgeCD.get(); }
	GPIOIN* mDisRPCD() { return _DisRPCD.get(); }
	GPIODriver* mMuteCD() { return _MuteCD.get(); }
	Temp* mTempCD() { return _TempCD.get(); }
	SignalGain* mSignalGain2() { return _Gain2.get(); }

	int16_t mGetTempCD() { return pairUp(_MuteCD.get(), _StbyCD.get(), false) ? _TempCD->mGetTemp() : 32; }
	uint16_t mGetClipCD1() { return guarded(_ClipCD1.get(), _MuteCD.get(), _StbyCD.get()); }
	uint16_t mGetClipCD2() { return guarded(_ClipCD2.get(), _MuteCD.get(), _StbyCD.get()); }
	uint16_t mGetDSIRPAB() { return guarded(_DisRPAB.get(), _MuteAB.get(), _StbyAB.get()); }
	uint16_t mGetDSIRPCD() { return guarded(_DisRPCD.get(), _MuteCD.get(), _StbyCD.get()); }

protected:
	void mPNCallbackAny() override { mPNCallback(); }
	void mSaveRecord(zeltadsp::record::Out& ar) override;
	void mLoadRecord(zeltadsp::record::In& ar) override;
};
