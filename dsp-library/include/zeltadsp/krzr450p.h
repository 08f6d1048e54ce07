#pragma once
// DSP model of the two-port network amplifier: two input and two output
// strips and nothing else. Built on the first mGetInstance (or by its
// constructor): downloads the program, builds the strips, then loads and
// rewrites the settings file (top node "krzr450p"; see SettingsModel).
#include <memory>
#include <string>

#include "zeltadsp/FirstInstance.h"
#include "zeltadsp/SettingsModel.h"
#include "zeltadsp/ZR450PChannels.h"

class krzr450p : public zeltadsp::SettingsModel {
public:
	// The process-wide object; the first call decides the settings file
	// ("krzr450p.json" in the working folder unless given).
	static krzr450p* mGetInstance();
	static krzr450p* mGetInstance(std::string settingsPath);

	explicit krzr450p(std::string settingsPath);
	~krzr450p() override;

	InputChannelZR450P* mIN1() { return _In1.get(); }
	InputChannelZR450P* mIN2() { return _In2.get(); }
	OutputChannelZR450P* mOut1() { return _Out1.get(); }
	OutputChannelZR450P* mOut2() { return _Out2.get(); }

protected:
	void mSaveRecord(zeltadsp::record::Out& ar) override;
	void mLoadRecord(zeltadsp::record::In& ar) override;

private:
	std::unique_ptr<InputChannelZR450P> _In1;
	std::unique_ptr<InputChannelZR450P> _In2;
	std::unique_ptr<OutputChannelZR450P> _Out1;
	std::unique_ptr<OutputChannelZR450P> _Out2;

	static zeltadsp::FirstInstance<krzr450p> _kr;
};
