#pragma once
// Peak meters of a strip that share one hold time and one decay rate by
// convention: sets go to every meter and return the last one's result (2
// for none), gets report the first meter (0 for none).
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <vector>

#include "zeltadsp/PeakEnvelope.h"
#include "zeltadsp/RecordArchives.h"

class PeakEnvelopeArray {
public:
	uint8_t mPeakEnvelopeArraySetHoldMS(uint16_t ms);
	uint16_t mPeakEnvelopeArrayGetHoldMS();
	uint8_t mPeakEnvelopeArraySetDecayKPS(uint16_t rate);
	uint16_t mPeakEnvelopeArrayGetDecayKPS();

protected:
	// The record of the first meter; on load the same record goes to every
	// meter in order. False when the object could not be written or entered.
	bool mSavePeakEnvelopes(cereal::JSONOutputArchive& ar, const char* key);
	bool mLoadPeakEnvelopes(cereal::JSONInputArchive& ar, const char* key);

	PeakEnvelopeArray(std::initializer_list<uint16_t> addresses, bool is1701);
	~PeakEnvelopeArray();

	// Meter i from 0 (null past the last).
	PeakEnvelope* mPeakEnvelope(size_t i) { return i < _PeakEnvelopes.size() ? _PeakEnvelopes[i].get() : nullptr; }
	size_t mPeakEnvelopeCount() const { return _PeakEnvelopes.size(); }

private:
	std::vector<std::unique_ptr<PeakEnvelope>> _PeakEnvelopes;
};
