/*
 * Drives a group of peak meters as one: a setting goes to each meter, and the first one answers
 * for the group when it is read or saved. An empty group refuses settings, reads as 0 and saves
 * and loads successfully.
 */
#include "zeltadsp/PeakEnvelopeArray.h"

#include "zeltadsp/SettingsRecord.h"
#include "zeltadsp/eDSPReturn.h"

PeakEnvelopeArray::PeakEnvelopeArray(std::initializer_list<uint16_t> addresses, bool is1701)
{
	for (uint16_t address : addresses)
		_PeakEnvelopes.push_back(std::make_unique<PeakEnvelope>(address, is1701));
}

PeakEnvelopeArray::~PeakEnvelopeArray() = default;

uint8_t PeakEnvelopeArray::mPeakEnvelopeArraySetHoldMS(uint16_t ms)
{
	uint8_t result = eDSPReturnFailure;
	// The last meter's result stands for the group, because acceptance depends only on the value
	// and so is the same for each meter.
	for (auto& meter : _PeakEnvelopes)
		result = meter->mSetHoldMS(ms);
	return result;
}

uint16_t PeakEnvelopeArray::mPeakEnvelopeArrayGetHoldMS()
{
	return _PeakEnvelopes.empty() ? 0 : _PeakEnvelopes.front()->mGetHoldMS();
}

uint8_t PeakEnvelopeArray::mPeakEnvelopeArraySetDecayKPS(uint16_t rate)
{
	uint8_t result = eDSPReturnFailure;
	for (auto& meter : _PeakEnvelopes)
		result = meter->mSetDecayKPS(rate);
	return result;
}

uint16_t PeakEnvelopeArray::mPeakEnvelopeArrayGetDecayKPS()
{
	return _PeakEnvelopes.empty() ? 0 : _PeakEnvelopes.front()->mGetDecayKPS();
}

bool PeakEnvelopeArray::mSavePeakEnvelopes(cereal::JSONOutputArchive& ar, const char* key)
{
	if (_PeakEnvelopes.empty())
		return true;
	return zeltadsp::record::nested(ar, key, [&] { _PeakEnvelopes.front()->save(ar); });
}

bool PeakEnvelopeArray::mLoadPeakEnvelopes(cereal::JSONInputArchive& ar, const char* key)
{
	bool failed = false;
	// Each meter loads the same record under key. The |= keeps the loop going after a failure, so
	// later meters still get their settings.
	for (auto& meter : _PeakEnvelopes)
		failed |= !zeltadsp::record::nested(ar, key, [&] { meter->load(ar); });
	return !failed;
}
