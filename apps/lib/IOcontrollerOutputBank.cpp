#include "IOcontrollerOutputBank.h"

#include "IOcontrollerOutputs.h"
#include "LogSink.h"

#include <climits>
#include <cstdio>
#include <exception>

namespace {
const ModuleLog kLog{"lib"};
}  // namespace

bool IOcontrollerOutputBank::IsOn(unsigned terminal)
{
	try {
		return outputs_[int(terminal) - 1]->GetValue().Value() == GPIOvalue::GPIO_HIGH;
	} catch (const std::exception& e) {
		kLog.printf("GPIO: terminal %u cannot be read: %s\n", terminal, e.what());
		return false;
	}
}

void IOcontrollerOutputBank::SetExpiration(unsigned terminal, int durationMs)
{
	// A negative drive time would be an unsigned one of weeks.
	unsigned ms = durationMs < 0 ? 0u : durationMs == INT_MAX ? unsigned(GPIOlineOutput::EMPTY) : unsigned(durationMs);
	try {
		outputs_[int(terminal) - 1]->SetExpiration(ms);
	} catch (const std::exception& e) {
		kLog.printf("GPIO: terminal %u: %s\n", terminal, e.what());
	}
}

void IOcontrollerOutputBank::Set(unsigned terminal, bool on)
{
	// A line that cannot be driven must not end the run loop.
	try {
		*outputs_[int(terminal) - 1] = on;
	} catch (const std::exception& e) {
		kLog.printf("GPIO: terminal %u cannot be driven: %s\n", terminal, e.what());
	}
}
