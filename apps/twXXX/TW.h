#pragma once
// The two-channel DSP amplifiers ("KR-TW050", "KR-TW100", "KR-TW250" and
// their "-G2" forms). The mode switch (gpio45) says two channels on
// outputs 1 and 2 ('1') or one bridged channel on output 1 (anything else).
// Threads: see TwinAmp.
#include <atomic>
#include <string>

#include "TwinAmp.h"

class TW : public TwinAmp {
public:
	static constexpr const char* kModeSwitch = "/sys/class/gpio/gpio45/value";

	static KorvaneAppliance* Create();
	static TW* Instance();
	~TW() override;

	// 1 when the mode switch reads '1', else 0; read again on every call.
	int GetAmplifierMode() const;
	unsigned ReadChannelSwitch() const { return GetAmplifierMode() == 1 ? 2 : 1; }

	static const TwinAmpTraits kTraits;
	static const MultiChannelPagePolicy kPagePolicy;
	static const AmplifierCallPolicy kCallPolicy;

private:
	// The mode switch is opened before the core is built.
	struct Mode {
		int fd;
		bool two;
	};
	static Mode OpenMode();
	explicit TW(Mode mode);

	int ampModefd_ = -1;
	static std::atomic<TW*> instance_;
};
