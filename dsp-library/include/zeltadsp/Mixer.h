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

#include "zeltadsp/Ducker.h"
#include "zeltadsp/InputChannel.h"
#include "zeltadsp/LineOut.h"
#include "zeltadsp/MixerAESInputChannel.h"
#include "zeltadsp/MixerInputChannel.h"
#include "zeltadsp/OutputChannel.h"
#include "zeltadsp/Router.h"
#include "zeltadsp/SettingsModel.h"
#include "zeltadsp/Switch.h"
#include "zeltadsp/Visitor.h"

class Mixer : public zeltadsp::SettingsModel, public Visitor {
public:
	explicit Mixer(std::string settingsPath);
	~Mixer() override;

	// The router's changes need nothing from the model.
	void visit(Element*) override {}

	// Drives the line-out line and keeps the flag; 1 when it was already so.
	uint8_t mEnableLineOut(bool on) { return _LineOut.mEnable(on); }
	bool mGetLineOutEnabled() const { return _LineOut.mEnabled(); }
	// Input i to output i at 0 dB, the analog output silent.
	void mInitRouter();

	Ducker* mDucker() { return _Ducker.get(); }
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
	Router* mRouter() { return _Router.get(); }

protected:
	void mSaveRecord(zeltadsp::record::Out& ar) override;
	void mLoadRecord(zeltadsp::record::In& ar) override;

private:
	// The settings members, either way.
	template <class Archive>
	void records(Archive& ar);
	std::unique_ptr<MixerAESInputChannel> _IN1;
	std::unique_ptr<MixerInputChannel> _IN2;
	std::unique_ptr<MixerInputChannel> _IN3;
	std::unique_ptr<MixerInputChannel> _IN4;
	std::unique_ptr<InputChannel> _IN5;
	std::unique_ptr<OutputChannel> _OUT[5];
	std::unique_ptr<Router> _Router;
	std::unique_ptr<Switch> _Switch;
	std::unique_ptr<Ducker> _Ducker;
	zeltadsp::LineOut _LineOut;
};
