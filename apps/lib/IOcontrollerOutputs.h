#pragma once
// The I/O controller's eight contact outputs, terminals 1 to 8.
#include "GPIOlineOutput.h"

#include <memory>
#include <vector>

class IOcontrollerOutputs {
public:
	static constexpr unsigned kGpio[8] = {89, 88, 86, 11, 87, 77, 76, 47};

	IOcontrollerOutputs();
	~IOcontrollerOutputs();
	IOcontrollerOutputs(const IOcontrollerOutputs&) = delete;
	IOcontrollerOutputs& operator=(const IOcontrollerOutputs&) = delete;

	static IOcontrollerOutputs& Instance();

	// 0 to 7; anything else throws std::logic_error.
	GPIOlineOutput* operator[](int idx);
	int Size() const { return m_iNumOutputs; }

	// Drives every output whose pulse has ended back to "0". The owner's
	// loop calls it after each wait, having waited no longer than
	// GPIOlineOutput::GetNextExpiryMsec(). Answers how many were reset.
	static int ResetExpired();
	// Every output off ("0"), its pulse forgotten: at start and at every
	// way out, so that no contact stays closed past the process. A line
	// that cannot be driven is logged and the others still are.
	void SetIdle();

private:
	std::vector<std::unique_ptr<GPIOlineOutput>> sp_gpioOutputs;
	int m_iNumOutputs = 8;

	static IOcontrollerOutputs* sp_ioControllerOutputsInstance;
	static std::vector<GPIOlineOutput*> sp_refGpioOutputs;
};
