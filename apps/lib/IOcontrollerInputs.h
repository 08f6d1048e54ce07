#pragma once
// The I/O controller's eight contact inputs, terminals 1 to 8.
#include "GPIOlineInput.h"

#include <memory>
#include <vector>

class IOcontrollerInputs {
public:
	static constexpr unsigned kGpio[8] = {10, 81, 9, 80, 8, 79, 78, 75};

	explicit IOcontrollerInputs(int ms);
	~IOcontrollerInputs();
	IOcontrollerInputs(const IOcontrollerInputs&) = delete;
	IOcontrollerInputs& operator=(const IOcontrollerInputs&) = delete;

	static IOcontrollerInputs& Instance();

	// Waits up to msTimeout for clicks; the caller takes the inputs it
	// handles from the front of the list.
	std::vector<GPIOlineInput*>* Process(int msTimeout);

	// 0 to 7; anything else throws std::logic_error.
	GPIOlineInput* operator[](int idx);
	int Size() const { return m_iNumInputs; }

private:
	std::vector<std::unique_ptr<GPIOlineInput>> sp_gpioInputs;
	int m_iNumInputs = 8;
	int m_fdEP = -1;

	static IOcontrollerInputs* sp_ioControllerInputsInstance;
	static std::vector<GPIOlineInput*> sp_refGPIOActiveInputs;
};
