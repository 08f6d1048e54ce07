#pragma once
// The I/O controller's outputs as the NOTIFY output commands drive them.
#include "IoOutputRequests.h"

class IOcontrollerOutputs;

class IOcontrollerOutputBank : public IoOutputBank {
public:
	explicit IOcontrollerOutputBank(IOcontrollerOutputs& outputs) : outputs_(outputs) {}

	bool IsOn(unsigned terminal) override;
	void SetExpiration(unsigned terminal, int durationMs) override;
	void Set(unsigned terminal, bool on) override;

private:
	IOcontrollerOutputs& outputs_;
};
