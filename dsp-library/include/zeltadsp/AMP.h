#pragma once
// DSP models of the early two- and four-channel amplifiers (AMP4
// program): four network input strips, two analog input strips, a 4 x 4
// input router, per output an analog mute and an analog-source selector,
// and the bridge switches of the output pairs. No program of the system
// builds them; they are part of the library's interface.
//
// An output channel's analog mode (0 "None", 1 "Analog1", 2 "Analog2" on
// the four-channel model) unmutes its analog mute and selects the source;
// a pair whose channels play no analog source is armed (its amplifier
// mute follows the sound card's mute), otherwise disarmed.
//
// The settings file is handled as for every model (SettingsModel.h): a
// file without the top node, or whose top level is no object, is reported
// with 2 and rewritten; nothing escapes the constructor.
//
// The sysfs lines must be exported: reading a missing one (the bridge
// inputs are read during construction) throws std::runtime_error.
//
// Threads: none of its own and no locks; one caller thread at a time.
#include <array>
#include <cstdint>
#include <memory>
#include <string>

#include "zeltadsp/AmpAnalogChannel.h"
#include "zeltadsp/GPIO.h"
#include "zeltadsp/GPIODriver.h"
#include "zeltadsp/InputChannel.h"
#include "zeltadsp/Mute.h"
#include "zeltadsp/RouterSimple.h"
#include "zeltadsp/SettingsModel.h"
#include "zeltadsp/Switch.h"
#include "zeltadsp/Temp.h"

class AMP : public zeltadsp::SettingsModel {
public:
	// Sets analog mute N, then arms its pair when both of the pair's
	// analog mutes are on, else disarms it. 0.
	virtual int mMuteAnalog1(bool mute) { return muteAnalog(0, mute); }
	virtual int mMuteAnalog2(bool mute) { return muteAnalog(1, mute); }
	virtual int mMuteAnalog3(bool mute) { return muteAnalog(2, mute); }
	virtual int mMuteAnalog4(bool mute) { return muteAnalog(3, mute); }
	~AMP() override;

	// One-to-one routing; the last write's result.
	int mResetInputMap();
	// The highest input whose cross point to output 1-4 is exactly 0 dB, else 0.
	uint8_t mGetOutputMap(uint8_t output);

	InputChannel* mIN(uint8_t n) { return n >= 1 && n <= 4 ? _Net[n - 1].get() : nullptr; }
	AmpAnalogChannel* mAnalogIN(uint8_t n) { return n >= 1 && n <= 2 ? _Analog[n - 1].get() : nullptr; }
	RouterSimple* mRouter() { return _Router.get(); }
	Mute* mAnalogMute(uint8_t n) { return n >= 1 && n <= 4 ? _AnalogMute[n - 1].get() : nullptr; }
	Switch* mSelector(uint8_t n) { return n >= 1 && n <= 4 ? _Selector[n - 1].get() : nullptr; }
	Switch* mBridgeSWAB() { return _BridgeSw[0].get(); }
	Switch* mBridgeSWCD() { return _BridgeSw[1].get(); }

protected:
	explicit AMP(std::string topNode);

	int muteAnalog(size_t n, bool mute);
	void arm(uint8_t pair, bool armed);
	// Routes `input` alone to `output` among inputs 1..inputs. Outputs
	// above 4 are refused (the matrix has four).
	int mapInput(uint8_t input, uint8_t output, uint8_t inputs);

	std::array<std::unique_ptr<InputChannel>, 4> _Net;
	std::array<std::unique_ptr<AmpAnalogChannel>, 2> _Analog;
	std::unique_ptr<RouterSimple> _Router;
	std::array<std::unique_ptr<Switch>, 4> _Switch;
	std::array<std::unique_ptr<Mute>, 4> _AnalogMute;
	std::array<std::unique_ptr<Switch>, 4> _Selector;
	std::array<std::unique_ptr<Switch>, 2> _BridgeSw;
	std::unique_ptr<TLVDSPControl> _DSPAccess;

	std::array<uint8_t, 4> _Mode{};
	std::array<std::string, 4> _ModeText{"None", "None", "None", "None"};
};

class amp2c : public AMP {
public:
	explicit amp2c(std::string path);
	~amp2c() override;

	// Input 1-2 to output 1-4; 2 otherwise, nothing written.
	int mMapInput(uint8_t input, uint8_t output) { return mapInput(input, output, 2); }
	// 1 "Analog1", anything else "None". 1 when the mode was already
	// that, else 0.
	int mSetAnalogModeCh1(uint8_t mode) { return setMode(0, mode); }
	int mSetAnalogModeCh2(uint8_t mode) { return setMode(1, mode); }
	int mSetAnalogModeCh1(std::string mode) { return setMode(0, fromText(mode)); }
	int mSetAnalogModeCh2(std::string mode) { return setMode(1, fromText(mode)); }
	std::string mGetAnalogModeCh1() { return _ModeText[0]; }
	std::string mGetAnalogModeCh2() { return _ModeText[1]; }

	GPIOIN* mBridgeAB() { return _BridgeAB.get(); }
	GPIODriver* mMuteAB() { return _MuteAB.get(); }

protected:
	void mSaveRecord(zeltadsp::record::Out& ar) override;
	void mLoadRecord(zeltadsp::record::In& ar) override;

private:
	int setMode(size_t ch, uint8_t mode);
	static uint8_t fromText(const std::string& text) { return text == "Analog1" ? 1 : 0; }

	std::unique_ptr<GPIOIN> _ClipAB1, _ClipAB2, _BridgeAB, _DisRPAB;
	std::unique_ptr<GPIODriver> _MuteAB;
	std::unique_ptr<Temp> _TempAB;
};

class amp4c : public AMP {
public:
	explicit amp4c(std::string path);
	~amp4c() override;

	// Input 1-4 to output 1-4; 2 otherwise, nothing written.
	int mMapInput(uint8_t input, uint8_t output) { return mapInput(input, output, 4); }
	// 1 "Analog1", 2 "Analog2", anything else "None". 1 when the mode was
	// already that, else 0.
	int mSetAnalogModeCh1(uint8_t mode) { return setMode(0, mode); }
	int mSetAnalogModeCh2(uint8_t mode) { return setMode(1, mode); }
	int mSetAnalogModeCh3(uint8_t mode) { return setMode(2, mode); }
	int mSetAnalogModeCh4(uint8_t mode) { return setMode(3, mode); }
	int mSetAnalogModeCh1(std::string mode) { return setMode(0, fromText(mode)); }
	int mSetAnalogModeCh2(std::string mode) { return setMode(1, fromText(mode)); }
	int mSetAnalogModeCh3(std::string mode) { return setMode(2, fromText(mode)); }
	int mSetAnalogModeCh4(std::string mode) { return setMode(3, fromText(mode)); }
	std::string mGetAnalogMode(uint8_t ch) { return ch >= 1 && ch <= 4 ? _ModeText[ch - 1] : ""; }
	// Arms pair 0 when no channel uses the first analog source, pair 1
	// when none uses the second; never disarms.
	void mSetAmpMute();

	GPIOIN* mBridgeAB() { return _BridgeAB.get(); }
	GPIOIN* mBridgeCD() { return _BridgeCD.get(); }
	GPIODriver* mMuteAB() { return _MuteAB.get(); }
	GPIODriver* mMuteCD() { return _MuteCD.get(); }

protected:
	void mSaveRecord(zeltadsp::record::Out& ar) override;
	void mLoadRecord(zeltadsp::record::In& ar) override;

private:
	int setMode(size_t ch, uint8_t mode);
	static uint8_t fromText(const std::string& text)
	{
		return text == "Analog1" ? 1 : text == "Analog2" ? 2 : 0;
	}

	std::unique_ptr<GPIOIN> _ClipAB1, _ClipAB2, _ClipCD1, _ClipCD2;
	std::unique_ptr<GPIOIN> _BridgeAB, _BridgeCD, _DisRPAB, _DisRPCD;
	std::unique_ptr<GPIODriver> _MuteAB, _MuteCD;
	std::unique_ptr<Temp> _TempAB, _TempCD;
};
