#pragma once
// The speaker and line blocks of the network speaker models (krzr25,
// krzr45, krrkt07): how they are built, limited by the power source and
// recorded. The addresses and limit tables are each model's own data.
#include <cstdint>
#include <memory>

#include "RecordMembers.h"
#include "zeltadsp/CLog.h"
#include "zeltadsp/GPIO.h"
#include "zeltadsp/Limiter.h"
#include "zeltadsp/Mute.h"
#include "zeltadsp/PowerSense.h"
#include "zeltadsp/Volume.h"

namespace zeltadsp::speaker {

struct Addresses {
	uint16_t spkMute, lineMute, lineVol, spkVol, spkNegVol;
};

// Speaker and line mutes (both open), line, speaker and speaker-limit
// volumes (0 dB), in that order, on the 1701 chip type.
inline void buildBlocks(const Addresses& at, std::unique_ptr<Mute>& spkMute, std::unique_ptr<Mute>& lineMute,
			std::unique_ptr<Volume>& lineVol, std::unique_ptr<Volume>& spkVol,
			std::unique_ptr<Volume>& spkNegVol)
{
	spkMute = std::make_unique<Mute>(at.spkMute, false, true);
	lineMute = std::make_unique<Mute>(at.lineMute, false, true);
	lineVol = std::make_unique<Volume>(at.lineVol, 0, true, true);
	spkVol = std::make_unique<Volume>(at.spkVol, 0, true, true);
	spkNegVol = std::make_unique<Volume>(at.spkNegVol, 0, true, true);
}

// The speaker limit for each level of the AT line: {limiter threshold,
// attenuation, PoE mode}.
struct ATRow {
	int8_t threshold;
	int16_t attenuation;
	uint8_t poeMode;
};

// Reads the AT line once (logged), then sets the limiter's time constant,
// its threshold and the speaker attenuation from the row for that level.
template <class Attenuation>
const ATRow& limitByAT(GPIOIN& line, Limiter& limiter, uint16_t rmsTC, Attenuation& attenuation,
		       const ATRow& zero, const ATRow& notZero, uint8_t& poeMode)
{
	const uint16_t at = powersense::readAT(line);
	CLog::Write(1, "AT State: %d\n", at);
	limiter.mSetRMSTC(rmsTC);
	const ATRow& row = at == 0 ? zero : notZero;
	limiter.mSetThreshold(row.threshold);
	attenuation.mSetVoume(row.attenuation);
	poeMode = row.poeMode;
	return row;
}

// "SpkMute", "LineMute", "SpkVol", "LineVol", then (written only: the
// mode of the last writer) "POEMode", then "Ch1"; true when all went.
template <class Ar, class Channel>
bool records(Ar& ar, Mute& spkMute, Mute& lineMute, Volume& spkVol, Volume& lineVol, uint8_t poeMode,
	     Channel& channel)
{
	bool ok = record::member(ar, "SpkMute", spkMute);
	ok &= record::member(ar, "LineMute", lineMute);
	ok &= record::member(ar, "SpkVol", spkVol);
	ok &= record::member(ar, "LineVol", lineVol);
	if constexpr (record::kSaving<Ar>)
		ok &= record::put(ar, "POEMode", unsigned{poeMode});
	ok &= record::member(ar, "Ch1", channel);
	return ok;
}

}  // namespace zeltadsp::speaker
