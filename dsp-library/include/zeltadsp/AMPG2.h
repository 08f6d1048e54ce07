#pragma once
// DSP models of the second-generation two- and four-channel amplifiers
// (AMPG2 program). As the first generation (AMPG1.h), except that the
// program detects silence itself: the model only enables or disables the
// automatic standby and mute of each pair through DSP switches (position
// 0 enabled, 1 disabled) and never drives a line; the amplifier lines are
// sysfs inputs it only reads. Each strip carries its own input gain.
//
// "Standby" and "Mute" in the settings file set only the flags, the
// switch records set only the switches; the next set brings them together.
//
// The sysfs lines must be exported: reading a missing one (the bridge
// inputs are read during construction) throws std::runtime_error.
//
// Threads: none of its own and no locks; one caller thread at a time.
#include <array>
#include <cstdint>
#include <memory>
#include <string>

#include "zeltadsp/AmpAnalogChannelG2.h"
#include "zeltadsp/GPIO.h"
#include "zeltadsp/InputValidator.h"
#include "zeltadsp/ReadbackBool.h"
#include "zeltadsp/Router.h"
#include "zeltadsp/RouterSimple.h"
#include "zeltadsp/SettingsModel.h"
#include "zeltadsp/SignalDetect.h"
#include "zeltadsp/Switch.h"
#include "zeltadsp/Temp.h"
#include "zeltadsp/Visitor.h"

class AmpPresetList;
class MaskingPresetList;

class ampg2 : public zeltadsp::SettingsModel, public Visitor, public InputValidator {
public:
	void visit(Element* element) override;
	~ampg2() override;
	// The base stores the flag only; the models also set their switches. 0.
	virtual int mSetAmpStandbyEnable(bool enable);
	virtual int mSetAmpMuteEnable(bool enable);
	// The first generation's rules over the four strips.
	using InputValidator::mChangePresetName;
	void mChangePresetName(AmpAnalogChannelG2& strip, ePresetOverwiteMode mode) override;

	int mResetInputMap();
	// Every gain 0 dB, input i to output i only.
	int mInitAnalogRouter();

	bool mGetAmpStandbyEnable() const { return _StandbyEnable; }
	bool mGetAmpMuteEnable() const { return _MuteEnable; }

	AmpAnalogChannelG2* mIN1() { return _In[0].get(); }
	AmpAnalogChannelG2* mIN2() { return _In[1].get(); }
	Switch* mMonoSWAB() { return _MonoAB.get(); }
	Switch* mMonoSWCD() { return _MonoCD.get(); }
	GPIOIN* mClipABCH1() { return _ClipAB1.get(); }
	GPIOIN* mClipABCH2() { return _ClipAB2.get(); }
	GPIOIN* mBridgeAB() { return _BridgeAB.get(); }
	GPIOIN* mDisRPAB() { return _DisRPAB.get(); }
	GPIOIN* mMuteAB() { return _MuteAB.get(); }
	GPIOIN* mStandbyAB() { return _StandbyAB.get(); }
	Router* mAnalogRouter() { return _AnalogRouter.get(); }
	// The network matrix, which the input routers also drive.
	RouterSimple* mNetworkMatrix() { return _NetMatrix.get(); }
	AmpPresetList* mPresetList() { return _PresetList.get(); }
	SignalDetect* mSignalDetectAmpAB() { return _DetectAB.get(); }
	SignalDetect* mSignalDetectAmpCD() { return _DetectCD.get(); }
	SignalDetect* mSignalDetectAmpMuteAB() { return _DetectMuteAB.get(); }
	SignalDetect* mSignalDetectAmpMuteCD() { return _DetectMuteCD.get(); }
	Temp* mTempAB() { return _TempAB.get(); }

	int16_t mGetTempAB() { return pairUp(_MuteAB.get(), _StandbyAB.get(), false) ? _TempAB->mGetTemp() : 32; }
	uint16_t mGetClipAB1() { return guarded(_ClipAB1.get(), _MuteAB.get(), _StandbyAB.get()); }
	uint16_t mGetClipAB2() { return guarded(_ClipAB2.get(), _MuteAB.get(), _StandbyAB.get()); }

protected:
	ampg2(std::string presetDir, std::string topNode);

	bool pinkNoiseOn(size_t k) { return _In[k]->mGetENPN(); }
	void arm(uint8_t pair, bool armed);
	// Pair (a, b) fed by inputs (p, q) of the first `inputs` router inputs.
	bool pairArmed(uint8_t a, uint8_t b, uint8_t p, uint8_t q, uint8_t inputs);
	void bridgeFrom(Switch& sw, GPIOIN& input);
	void mAfterLoad() override;
	void watchPinkNoise(size_t n);
	virtual void mPNCallbackAny() {}
	// Position 0 (automatic) when enabled, else 1.
	static void enableSwitch(Switch& sw, bool enable) { sw.mSetActive(enable ? 0 : 1); }

	static bool pairUp(GPIOIN* mute, GPIOIN* standby, bool exactlyOne);
	static uint16_t guarded(GPIOIN* input, GPIOIN* mute, GPIOIN* standby);

	std::unique_ptr<AmpPresetList> _PresetList;
	std::unique_ptr<MaskingPresetList> _MaskingList;
	std::array<std::unique_ptr<AmpAnalogChannelG2>, 4> _In;
	std::unique_ptr<RouterSimple> _NetMatrix;
	std::unique_ptr<Router> _AnalogRouter;
	std::unique_ptr<Switch> _MonoAB;
	std::unique_ptr<Switch> _MonoCD;
	std::unique_ptr<TLVDSPControl> _DSPAccess;
	std::unique_ptr<SignalDetect> _DetectAB, _DetectCD, _DetectMuteAB, _DetectMuteCD;
	std::array<std::unique_ptr<ReadbackBool>, 4> _DetectFlags;
	std::unique_ptr<Switch> _StandbySwAB, _StandbySwCD, _MuteSwAB, _MuteSwCD;
	bool _StandbyEnable = false;
	bool _MuteEnable = true;

	std::unique_ptr<GPIOIN> _ClipAB1, _ClipAB2, _ClipCD1, _ClipCD2;
	std::unique_ptr<GPIOIN> _BridgeAB, _BridgeCD, _DisRPAB, _DisRPCD;
	std::unique_ptr<GPIOIN> _MuteAB, _MuteCD, _StandbyAB, _StandbyCD;
	std::unique_ptr<Temp> _TempAB, _TempCD;
};

class ampg2_2C : public ampg2 {
public:
	static ampg2_2C* mGetInstance();
	static ampg2_2C* mGetInstance(std::string settingsPath, std::string presetDir);
	ampg2_2C(std::string settingsPath, std::string presetDir);
	~ampg2_2C() override;

	// Pair 0 from inputs 1 and 2.
	void visit(Element* element) override;
	// Switch AB only.
	int mSetAmpStandbyEnable(bool enable) override;
	int mSetAmpMuteEnable(bool enable) override;
	// The base rules, then the settings file is rewritten.
	void mChangePresetName(AmpAnalogChannelG2& strip, ePresetOverwiteMode mode) override;
	uint8_t mPNCallback();

protected:
	void mPNCallbackAny() override { mPNCallback(); }
	void mSaveRecord(zeltadsp::record::Out& ar) override;
	void mLoadRecord(zeltadsp::record::In& ar) override;
};

class ampg2_4C : public ampg2 {
public:
	static ampg2_4C* mGetInstance();
	static ampg2_4C* mGetInstance(std::string settingsPath, std::string presetDir);
	ampg2_4C(std::string settingsPath, std::string presetDir);
	~ampg2_4C() override;

	void visit(Element* element) override;
	// Switches AB and CD.
	int mSetAmpStandbyEnable(bool enable) override;
	int mSetAmpMuteEnable(bool enable) override;
	void mChangePresetName(AmpAnalogChannelG2& strip, ePresetOverwiteMode mode) override;
	uint8_t mPNCallback();

	AmpAnalogChannelG2* mIN3() { return _In[2].get(); }
	AmpAnalogChannelG2* mIN4() { return _In[3].get(); }
	GPIOIN* mClipCDCH1() { return _ClipCD1.get(); }
	GPIOIN* mClipCDCH2() { return _ClipCD2.get(); }
	GPIOIN* mBridgeCD() { return _BridgeCD.get(); }
	GPIOIN* mDisRPCD() { return _DisRPCD.get(); }
	GPIOIN* mMuteCD() { return _MuteCD.get(); }
	GPIOIN* mStandbyCD() { return _StandbyCD.get(); }
	Temp* mTempCD() { return _TempCD.get(); }

	int16_t mGetTempCD() { return pairUp(_MuteCD.get(), _StandbyCD.get(), false) ? _TempCD->mGetTemp() : 32; }
	uint16_t mGetClipCD1() { return guarded(_ClipCD1.get(), _MuteCD.get(), _StandbyCD.get()); }
	uint16_t mGetClipCD2() { return guarded(_ClipCD2.get(), _MuteCD.get(), _StandbyCD.get()); }
	uint16_t mGetDSIRPAB() { return guarded(_DisRPAB.get(), _MuteAB.get(), _StandbyAB.get()); }
	uint16_t mGetDSIRPCD() { return guarded(_DisRPCD.get(), _MuteCD.get(), _StandbyCD.get()); }

protected:
	void mPNCallbackAny() override { mPNCallback(); }
	void mSaveRecord(zeltadsp::record::Out& ar) override;
	void mLoadRecord(zeltadsp::record::In& ar) override;
};
