#pragma once
// The M730 speaker on its first DSP program. One object per process: the
// first mGetInstance builds it and decides its settings file; later calls
// return it whatever path they pass. It is never destroyed.
#include <string>

#include "zeltadsp/M730Speaker.h"

class m730v2 : public M730Speaker {
public:
	static m730v2* mGetInstance();	// "m730v2.json" in the working folder
	static m730v2* mGetInstance(std::string settingsPath);

	explicit m730v2(std::string settingsPath);
	~m730v2() override;
};
