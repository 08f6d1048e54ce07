// Output gains, line-input supervision, the ambient-noise boost and the
// scheduled backup tones.
#include "TwinAmp.h"

#include <mutex>

void TwinAmp::SetVolume(int, unsigned, unsigned, bool)
{
}

void TwinAmp::MonitorLineIn()
{
}

void TwinAmp::CheckLineSignals()
{
}

bool TwinAmp::IsLineSignalPresent()
{
	return false;
}

bool TwinAmp::IsLineSignalPresentChannel(unsigned)
{
	return false;
}

void TwinAmp::HandleANSAdjustment()
{
}

void TwinAmp::HandleScheduledTones()
{
}

void TwinAmp::PlayBackupTone(int, std::vector<unsigned>)
{
}

std::vector<unsigned> TwinAmp::RemoveLineInPriorityPorts(const std::vector<unsigned>& ports)
{
	if (!lineInPriority_)
		return ports;
	std::vector<unsigned> out;
	std::lock_guard<std::mutex> lock(recordsMutex_);
	for (unsigned p : ports)
		if (p < 1 || p > traits_.slots || !lineInSignalValue_[p - 1])
			out.push_back(p);
	return out;
}
