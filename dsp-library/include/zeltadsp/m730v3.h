#pragma once
// The M730 speaker on its second DSP program; its creator owns it.
#include <string>

#include "zeltadsp/M730Speaker.h"

class m730v3 : public M730Speaker {
public:
	explicit m730v3(std::string settingsPath);
	~m730v3() override;
};
