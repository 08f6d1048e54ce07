#pragma once
// Values the speaker and desk-station bindings share: a threshold volume
// (whole dB) and the decay rate of a strip's peak meters. Each returns true
// for a write that changed the DSP; a read or a refused write returns false
// (a refused one leaves null in the value).
#include <cstdint>

#include <rapidjson/document.h>

#include "DSPnodeRef.h"
#include "zeltadsp/PeakEnvelopeArray.h"
#include "zeltadsp/Volume.h"

namespace speaker {

inline bool volume(Volume* v, rapidjson::Value& value, bool bGet)
{
	if (!v || (!bGet && !value.IsInt())) {
		value.SetNull();
		return false;
	}
	if (bGet) {
		value.SetInt(static_cast<int16_t>(v->mGetVolume()));
		return false;
	}
	return dspnode::outcome(v->mSetVoume(static_cast<int16_t>(value.GetInt())), value);
}

// Reads the first meter; a write goes to every meter.
inline bool decay(PeakEnvelopeArray* meters, rapidjson::Value& value, bool bGet)
{
	if (!meters || (!bGet && !value.IsInt())) {
		value.SetNull();
		return false;
	}
	if (bGet) {
		value.SetInt(meters->mPeakEnvelopeArrayGetDecayKPS());
		return false;
	}
	return dspnode::outcome(meters->mPeakEnvelopeArraySetDecayKPS(static_cast<uint16_t>(value.GetInt())), value);
}

}  // namespace speaker
