#pragma once
// A device as the volume code finds it: a simulated DSP chip, the exported
// GPIO lines, a board name, the sound card's mixer elements, a fake clock
// and a log that keeps its lines.
#include "ChipRoot.h"
#include "ConfigTestSupport.h"
#include "platform/Clock.h"
#include "platform/Mixer.h"

#include <gtest/gtest.h>

#include <map>
#include <string>

class VolumeRig {
public:
	// Sense inputs read 1 unless `inputs` says otherwise.
	explicit VolumeRig(const std::string& boardName = "", const std::map<uint32_t, int>& inputs = {})
		: clockScope_(clock), mixerScope_(mixer)
	{
		if (!boardName.empty())
			chip.boardName(boardName);
		for (uint32_t in : {45u, 23u, 64u, 88u, 89u})
			chip.line(in, "in", "1");
		for (uint32_t out : {86u, 114u, 115u, 116u})
			chip.line(out, "out", "1");
		for (const auto& [n, level] : inputs)
			chip.line(n, "in", std::to_string(level));
		mixer.addElement("default", "PCM", 0, 255);
		mixer.addElement("default", "LO Driver Gain", 0, 31);
	}

	long pcm(int channel = 0) const { return mixer.value("default", "PCM", channel); }

	ChipRoot chip;
	platform::FakeClock clock;
	platform::MemoryMixer mixer;
	configtest::LogCapture log;

private:
	platform::ScopedClock clockScope_;
	platform::ScopedMixer mixerScope_;
};
