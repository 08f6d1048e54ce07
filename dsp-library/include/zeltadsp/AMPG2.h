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
#include "zeltadsp/AmpModelBase.h"
#include "zeltadsp/GPIO.h"
#include "zeltadsp/ReadbackBool.h"

class ampg2 : public AmpModelBase<AmpAnalogChannelG2, GPIOIN> {
public:
	void visit(Element* element) override;
	~ampg2() override;
	// The base stores the flag only; the models also set their switches. 0.
	virtual int mSetAmpStandbyEnable(bool enable);
	virtual int mSetAmpMuteEnable(bool enable);

	// Every gain 0 dB, input i to output i only.
	int mInitAnalogRouter();

	bool mGetAmpMuteEnable() const { return _MuteEnable; }

	GPIOIN* mStandbyAB() { return _StandbyAB.get(); }
	SignalDetect* mSignalDetectAmpMuteAB() { return _DetectMuteAB.get(); }
	SignalDetect* mSignalDetectAmpMuteCD() { return _DetectMuteCD.get(); }

protected:
	ampg2(std::string presetDir, std::string topNode);

	// Pair (a, b) fed by inputs (p, q) of the first `inputs` router inputs.
	bool pairArmed(uint8_t a, uint8_t b, uint8_t p, uint8_t q, uint8_t inputs);
	// Position 0 (automatic) when enabled, else 1.
	static void enableSwitch(Switch& sw, bool enable) { sw.mSetActive(enable ? 0 : 1); }
	// The amplifier lines and sensors of the first `pairs` pairs; the
	// temperature sensors sit on IIO device tempDevice.
	void openLines(size_t pairs, uint16_t tempDevice);
	// The settings members of a model with `pairs` amplifier pairs, either way.
	template <class Archive>
	void records(Archive& ar, size_t pairs);
	// Stores the standby (else mute) flag and sets that switch of the first `pairs` pairs.
	void setPairSwitches(bool standby, size_t pairs, bool enable);

	std::unique_ptr<SignalDetect> _DetectMuteAB, _DetectMuteCD;
	std::array<std::unique_ptr<ReadbackBool>, 4> _DetectFlags;
	std::unique_ptr<Switch> _StandbySwAB, _StandbySwCD, _MuteSwAB, _MuteSwCD;
	bool _MuteEnable = true;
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

class ampg2_4C : public AmpFourChannel<ampg2> {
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

	GPIOIN* mStandbyCD() { return _StandbyCD.get(); }

protected:
	void mPNCallbackAny() override { mPNCallback(); }
	void mSaveRecord(zeltadsp::record::Out& ar) override;
	void mLoadRecord(zeltadsp::record::In& ar) override;
};
