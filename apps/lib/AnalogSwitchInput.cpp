/*
 * Counts debounced presses in a window that opens with the burst's first press. With a threshold
 * of 3, the third press reports the burst at once, while a burst of two is reported by
 * ProcessTimeout when the window has run out.
 */
#include "AnalogSwitchInput.h"

AnalogSwitchInput::AnalogSwitchInput(unsigned id, unsigned msInputWindow, unsigned eThreshold, int ms)
    : GPIOlineInput(id, ms), m_iInputThreshold(static_cast<int>(eThreshold)), m_timeInputWindowMSec(msInputWindow)
{
	// Presses alone wake the owner.
	AsyncSet(FALLING);
}

bool AnalogSwitchInput::ProcessInput()
{
	(void)GetValue();
	TimePoint now = Now();
	// Measured from the last accepted press, so ignored bounces do not prolong the dead time.
	if (m_tvLastInput && now - *m_tvLastInput < std::chrono::milliseconds(m_timeDebounceMSec)) {
		m_bClicked = false;
		return true;
	}
	m_tvLastInput = now;
	if (!m_tvTimeStampFirstInput || now - *m_tvTimeStampFirstInput >= std::chrono::milliseconds(m_timeInputWindowMSec)) {
		m_tvTimeStampFirstInput = now;
		m_iInputCount = 0;
	}
	++m_iInputCount;
	if (m_iInputCount < m_iInputThreshold) {
		m_bClicked = false;
	} else {
		m_bClicked = true;
		// Only the window is cleared: ProcessTimeout cannot report the burst again, and GetInputs
		// can still read the count.
		m_tvTimeStampFirstInput.reset();
	}
	return true;
}

bool AnalogSwitchInput::ProcessTimeout()
{
	if (!m_tvTimeStampFirstInput)
		return false;
	if (Now() - *m_tvTimeStampFirstInput < std::chrono::milliseconds(m_timeInputWindowMSec))
		return false;
	m_tvTimeStampFirstInput.reset();
	m_bClicked = m_iInputCount > 0;
	return m_bClicked;
}
