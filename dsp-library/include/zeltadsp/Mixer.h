#pragma once
// The mixer amplifier: four analog inputs (the first also takes AES audio),
// one network input, four network outputs and one analog output, a 4 x 5
// router, an input ducker and a switched line output.
//
// The configuration server builds one with its settings file and keeps it;
// construction downloads the program, builds every block and brings the
// file and the chip into agreement. A first start switches the line output
// on and leaves the analog output silent; an existing file decides the
// line output itself (a file without "LineOutEn" leaves it off).
//
// One thread at a time (see SettingsModel).
#include <cstdint>
#include <memory>
#include <string>

#include "zeltadsp/InputChannel.h"
#include "zeltadsp/MixModel.h"
#include "zeltadsp/MixerAESInputChannel.h"
#include "zeltadsp/MixerInputChannel.h"
#include "zeltadsp/OutputChannel.h"
#include "zeltadsp/Switch.h"

class Mixer : public MixModel {
public:
	explicit Mixer(std::string settingsPath);
	~Mixer() override;

	// Input i to output i at 0 dB, the analog output silent.
	void mInitRouter();

	MixerAESInputChannel* mIN1() { return _IN1.get(); }
	MixerInputChannel* mIN2() { return _IN2.get(); }
	MixerInputChannel* mIN3() { return _IN3.get(); }
	MixerInputChannel* mIN4() { return _IN4.get(); }
	InputChannel* mIN5() { return _IN5.get(); }
	OutputChannel* mOUT1() { return _OUT[0].get(); }
	OutputChannel* mOUT2() { return _OUT[1].get(); }
	OutputChannel* mOUT3() { return _OUT[2].get(); }
	OutputChannel* mOUT4() { return _OUT[3].get(); }
	OutputChannel* mOUT5() { return _OUT[4].get(); }

protected:
	std::vector<InputChannel*> mRecordInputs() override;
	std::span<std::unique_ptr<OutputChannel>> mRecordOutputs() override { return _OUT; }

private:
	std::unique_ptr<MixerAESInputChannel> _IN1;
	std::unique_ptr<MixerInputChannel> _IN2;
	std::unique_ptr<MixerInputChannel> _IN3;
	std::unique_ptr<MixerInputChannel> _IN4;
	std::unique_ptr<InputChannel> _IN5;
	std::unique_ptr<OutputChannel> _OUT[5];
	std::unique_ptr<Switch> _Switch;
};
