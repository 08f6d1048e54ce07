#pragma once
// The four-channel DSP amplifiers ("KR-QD050", "KR-QD100", "KR-QD250" and
// their "-G2" forms). Two mode switches, read once at construction: gpio45
// bridges outputs A/B, gpio23 outputs C/D; two, three or four channels run.
// Threads: see TwinAmp.
#include <atomic>
#include <string>
#include <vector>

#include "TwinAmp.h"

class QD : public TwinAmp {
public:
	static constexpr const char* kModeSwitchAB = "/sys/class/gpio/gpio45/value";
	static constexpr const char* kModeSwitchCD = "/sys/class/gpio/gpio23/value";
	// Left by the configuration button of a masking unit.
	static constexpr const char* kButtonPressFile = "/etc/korvane/config_update_button_press";

	static KorvaneAppliance* Create();
	static QD* Instance();
	~QD() override;

	// 0..3: AB switch '1' adds 2, CD switch '1' adds 1; read once.
	int GetAmplifierMode() const { return ampMode_; }
	static const TwinAmpTraits kTraits;
	static const MultiChannelPagePolicy kPagePolicy;
	static const AmplifierCallPolicy kCallPolicy;

	// Prints each output's masking preset and phase.
	void ShowSoundMaskingPresets(unsigned port);

	// The channels each mode runs.
	static std::vector<unsigned> BusyChannelsOfMode(int mode);

protected:
	void LogReady() override;
	std::string MaskingInitText() const override;
	void MaskingModeSighup() override;
	std::string IntercomVolumeText(unsigned port) override;

private:
	struct Mode {
		int fdAB;
		int fdCD;
		int mode;
	};
	static Mode OpenMode();
	explicit QD(Mode mode);

	int ampModeABfd_ = -1;
	int ampModeCDfd_ = -1;
	int ampMode_ = 0;
	static std::atomic<QD*> instance_;
};
