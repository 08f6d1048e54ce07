#pragma once
// Peak meters of a strip that share one hold time and one decay rate by
// convention: sets go to every meter, gets report the first.
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <vector>

#include "zeltadsp/PeakEnvelope.h"

namespace zeltadsp::strip {

using PeakEnvelopeList = std::vector<std::unique_ptr<PeakEnvelope>>;

// The result of the last meter; 2 for an empty list.
inline uint8_t setHoldMS(PeakEnvelopeList& meters, uint16_t ms)
{
	uint8_t result = eDSPReturnFailure;
	for (auto& meter : meters)
		result = meter->mSetHoldMS(ms);
	return result;
}

inline uint8_t setDecayKPS(PeakEnvelopeList& meters, uint16_t rate)
{
	uint8_t result = eDSPReturnFailure;
	for (auto& meter : meters)
		result = meter->mSetDecayKPS(rate);
	return result;
}

// 0 for an empty list.
inline uint16_t holdMS(PeakEnvelopeList& meters)
{
	return meters.empty() ? 0 : meters.front()->mGetHoldMS();
}

inline uint16_t decayKPS(PeakEnvelopeList& meters)
{
	return meters.empty() ? 0 : meters.front()->mGetDecayKPS();
}

inline PeakEnvelopeList makeMeters(std::initializer_list<uint16_t> addresses, bool is1701)
{
	PeakEnvelopeList meters;
	for (uint16_t address : addresses)
		meters.push_back(std::make_unique<PeakEnvelope>(address, is1701));
	return meters;
}

}  // namespace zeltadsp::strip
