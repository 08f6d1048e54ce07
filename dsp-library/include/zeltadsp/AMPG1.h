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
#include <cstdint>
#include <memory>
#include <string>

#include "zeltadsp/AmpAnalogChannelG1.h"
#include "zeltadsp/AmpModelBase.h"
#include "zeltadsp/GPIODriver.h"
#include "zeltadsp/ReadbackBool.h"
#include "zeltadsp/SignalGain.h"

class ampg1 : public AmpModelBase<AmpAnalogChannelG1, GPIODriver> {
public:
	// Re-evaluates the mute arming; the base has nothing to arm.
	void visit(Element* element) override;
	~ampg1() override;
	// Standby enabled: each pair's standby line follows its standby flag
	// (0 puts the pair in standby); disabled: both lines at 1.
	virtual void mPollAmpStandby();

	// Input 1 to outputs 1-2, input 2 to outputs 3-4, all gains 0 dB.
	int mInitAnalogRouter();

	int mSetAmpStandbyEnable(bool enable)
	{
		_StandbyEnable = enable;
		return 0;
	}

	GPIODriver* mStbyAB() { return _StandbyAB.get(); }
	GPIODriver* mStbyCD() { return _StandbyCD.get(); }
	SignalGain* mSignalGain1() { return _Gain1.get(); }

protected:
	ampg1(std::string presetDir, std::string topNode);

	// The G1 rule for pair (a, b) of the analog router.
	bool pairArmed(uint8_t a, uint8_t b);
	// The amplifier lines and sensors of the first `pairs` pairs; the
	// temperature sensors sit on IIO device tempDevice.
	void openLines(size_t pairs, uint16_t tempDevice);
	// The settings members of a model with `pairs` amplifier pairs, either way.
	template <class Archive>
	void records(Archive& ar, size_t pairs);

	std::unique_ptr<ReadbackBool> _StbyFlagAB;
	std::unique_ptr<ReadbackBool> _StbyFlagCD;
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

class ampg1_4C : public AmpFourChannel<ampg1> {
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

	SignalGain* mSignalGain2() { return _Gain2.get(); }

protected:
	void mPNCallbackAny() override { mPNCallback(); }
	void mSaveRecord(zeltadsp::record::Out& ar) override;
	void mLoadRecord(zeltadsp::record::In& ar) override;
};
