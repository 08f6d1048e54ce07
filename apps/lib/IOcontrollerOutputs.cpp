/*
 * Owns the eight contact outputs, built in table order, which also gives their terminal numbers in
 * order. Pulses are not timed here: an output driven with a drive time enters GPIOlineOutput's
 * shared set, and ResetExpired() turns off those that are due. SetIdle() works on this object's
 * own outputs instead.
 */
#include "IOcontrollerOutputs.h"

#include "KorvaneLogger.h"

#include <exception>
#include <stdexcept>

IOcontrollerOutputs* IOcontrollerOutputs::sp_ioControllerOutputsInstance = nullptr;
std::vector<GPIOlineOutput*> IOcontrollerOutputs::sp_refGpioOutputs;

IOcontrollerOutputs::IOcontrollerOutputs()
{
	sp_gpioOutputs.reserve(m_iNumOutputs);
	try {
		for (unsigned gpio : kGpio)
			sp_gpioOutputs.push_back(std::make_unique<GPIOlineOutput>(gpio));
	} catch (...) {
		while (!sp_gpioOutputs.empty())
			sp_gpioOutputs.pop_back();
		throw;
	}
}

IOcontrollerOutputs::~IOcontrollerOutputs()
{
	// An output's destructor drives it to 0. The last built goes first, as terminal numbers go by
	// count.
	while (!sp_gpioOutputs.empty())
		sp_gpioOutputs.pop_back();
}

IOcontrollerOutputs& IOcontrollerOutputs::Instance()
{
	if (!sp_ioControllerOutputsInstance)
		sp_ioControllerOutputsInstance = new IOcontrollerOutputs();  // lives as long as the process
	return *sp_ioControllerOutputsInstance;
}

GPIOlineOutput* IOcontrollerOutputs::operator[](int idx)
{
	if (idx < 0 || idx >= m_iNumOutputs)
		throw std::logic_error("Invalid GPIO index " + std::to_string(idx));
	return sp_gpioOutputs[static_cast<size_t>(idx)].get();
}

int IOcontrollerOutputs::ResetExpired()
{
	int reset = 0;
	// Assigning false unlists the output, so the next call finds the next one due and the loop
	// ends. A throw from the assignment passes to the caller.
	while (GPIOlineOutput* out = GPIOlineOutput::GetExpired()) {
		LoggerManager::getInstance()->log(KorvaneLogLevel::INFO,
		                                  "GPIO: Auto re-setting terminal " + std::to_string(out->GetTerminalId()));
		*out = false;
		++reset;
	}
	return reset;
}

void IOcontrollerOutputs::SetIdle()
{
	for (auto& out : sp_gpioOutputs) {
		try {
			*out = false;
		} catch (const std::exception& e) {
			LoggerManager::getInstance()->log(KorvaneLogLevel::ERROR,
							  "GPIO: terminal " + std::to_string(out->GetTerminalId()) +
								  " cannot be set idle: " + e.what());
		}
	}
}
