#pragma once
// The power amplifiers: four analog inputs with line and microphone modes,
// two network inputs, four network outputs, a line output and a speaker
// output, a 4 x 6 router, an input ducker, a switched line output, the
// amplifier's protection and clip lines and its temperature.
//
// One object per process: the first mGetInstance builds it (program
// download, blocks, settings file as for the mixer) and decides its
// settings file; later calls return it whatever path they pass. It is
// never destroyed. Models take no lock: one thread at a time.
#include <cstdint>
#include <memory>
#include <string>

#include "zeltadsp/Ducker.h"
#include "zeltadsp/GPIO.h"
#include "zeltadsp/InputChannel.h"
#include "zeltadsp/MixModel.h"
#include "zeltadsp/OutputChannel.h"
#include "zeltadsp/PWInputChannel.h"
#include "zeltadsp/Router.h"
#include "zeltadsp/SettingsModel.h"
#include "zeltadsp/Switch.h"
#include "zeltadsp/Temp.h"
#include "zeltadsp/Visitor.h"

class krpwxxx : public MixModel {
public:
	static krpwxxx* mGetInstance();	 // "krpwxxx.json" in the working folder
	static krpwxxx* mGetInstance(std::string settingsPath);

	explicit krpwxxx(std::string settingsPath);
	~krpwxxx() override;

	// Inputs 1-4 to outputs 1-4 at 0 dB; line and speaker outputs silent.
	void mInitRouter();

	// The status lines count only while the mute line reads 1; otherwise 1.
	uint8_t mGetDSIRP();
	uint8_t mGetClip1();
	uint8_t mGetClip2();

	PWInputChannel* mIN1() { return _IN[0].get(); }
	PWInputChannel* mIN2() { return _IN[1].get(); }
	PWInputChannel* mIN3() { return _IN[2].get(); }
	PWInputChannel* mIN4() { return _IN[3].get(); }
	InputChannel* mIN5() { return _IN5.get(); }
	InputChannel* mIN6() { return _IN6.get(); }
	OutputChannel* mOUT1() { return _OUT[0].get(); }
	OutputChannel* mOUT2() { return _OUT[1].get(); }
	OutputChannel* mOUT3() { return _OUT[2].get(); }
	OutputChannel* mOUT4() { return _OUT[3].get(); }
	OutputChannel* mOUT5() { return _OUT[4].get(); }
	OutputChannel* mOUT6() { return _OUT[5].get(); }
	GPIOIN* mMute() { return _Mute.get(); }
	GPIOIN* mClipCH1() { return _ClipCH1.get(); }
	GPIOIN* mClipCH2() { return _ClipCH2.get(); }
	GPIOIN* mDisRP() { return _DisRP.get(); }
	Temp* mTemp() { return _Temp.get(); }

protected:
	std::vector<InputChannel*> mRecordInputs() override;
	std::span<std::unique_ptr<OutputChannel>> mRecordOutputs() override { return _OUT; }

private:
	uint8_t mGuarded(GPIOIN& line);

	std::unique_ptr<PWInputChannel> _IN[4];
	std::unique_ptr<InputChannel> _IN5;
	std::unique_ptr<InputChannel> _IN6;
	std::unique_ptr<OutputChannel> _OUT[6];
	std::unique_ptr<Switch> _Switch1;
	std::unique_ptr<Switch> _Switch2;
	std::unique_ptr<Temp> _Temp;
	std::unique_ptr<GPIOIN> _ClipCH1;
	std::unique_ptr<GPIOIN> _ClipCH2;
	std::unique_ptr<GPIOIN> _DisRP;
	std::unique_ptr<GPIOIN> _Mute;
};
