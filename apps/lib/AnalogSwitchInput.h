#pragma once
// A call switch contact that counts presses in a burst: the threshold
// completes a burst at once, otherwise the window's end does.
#include "GPIOlineInput.h"

class AnalogSwitchInput : public GPIOlineInput {
public:
	AnalogSwitchInput(unsigned id, unsigned msInputWindow, unsigned eThreshold, int ms);

	// Presses of the last burst; valid while IsActive().
	int GetInputs() const { return m_iInputCount; }

	bool ProcessInput() override;
	bool ProcessTimeout() override;

private:
	int m_iInputCount = 0;
	int m_iInputThreshold;
	long long m_timeInputWindowMSec;
	std::optional<TimePoint> m_tvTimeStampFirstInput;
};
