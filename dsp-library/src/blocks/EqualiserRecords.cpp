// Settings-file records of the equaliser stages, the equalisers and the
// crossovers. A stage's frequency, Q and boost are taken from a file only
// within the stage's own limits: the stage designs its coefficients from
// every stored value, so an out-of-range one would reach the DSP through
// the next redesign.
#include <array>
#include <limits>
#include <string>
#include <type_traits>

#include "zeltadsp/Crossover.h"
#include "zeltadsp/EQChannel.h"
#include "zeltadsp/EQGraphic16.h"
#include "zeltadsp/EQParametric5.h"
#include "zeltadsp/EQParametric7.h"
#include "zeltadsp/EQVector.h"
#include "zeltadsp/SettingsRecord.h"
#include "zeltadsp/SimpleCrossover.h"

using namespace zeltadsp;
using record::get;
using record::put;
using record::truncated;

namespace {

// A number within [low, high] into field; false (field kept) otherwise.
bool getWithin(record::In& ar, const char* key, float& field, float low, float high)
{
	float value = field;
	if (!record::getNumber(ar, key, value) || value < low || value > high)
		return false;
	field = value;
	return true;
}

constexpr float kQMin = 0.05f;
constexpr float kQMax = 20.0f;

}  // namespace

void EQBaseQB::save(cereal::JSONOutputArchive& ar)
{
	bool failed = !put(ar, "Frequency", fFrequency);
	failed |= !put(ar, "Frequency Max", 20000.0);
	failed |= !put(ar, "Frequency Min", 20.0);
	failed |= !put(ar, "Q", fQ);
	failed |= !put(ar, "Q Max", 20.0);
	failed |= !put(ar, "Q Min", static_cast<double>(kQMin));
	failed |= !put(ar, "Boost", fBoost);
	failed |= !put(ar, "Boost Max", 12);
	failed |= !put(ar, "Boost Min", -50);
	failed |= !put(ar, "Enable", bEnabled);
	if (failed)
		CLog::Write(4, "JSON Error EQ Param Save");
}

void EQBaseQB::load(cereal::JSONInputArchive& ar)
{
	bool failed = !getWithin(ar, "Frequency", fFrequency, fMinFrequency, fMaxFrequency);
	failed |= !getWithin(ar, "Q", fQ, kQMin, kQMax);
	failed |= !getWithin(ar, "Boost", fBoost, fMinBoost, fMaxBoost);
	failed |= !get(ar, "Enable", bEnabled);
	mSetQ(fQ);
	mSetFrequency(fFrequency);
	mSetBoost(fBoost);
	if (failed)
		CLog::Write(4, "JSON Error EQ Param Load");
}

void EQGraphic::save(cereal::JSONOutputArchive& ar)
{
	bool failed = !put(ar, "Frequency", truncated(fFrequency));
	failed |= !put(ar, "Boost", fBoost);
	failed |= !put(ar, "Boost Max", 12);
	failed |= !put(ar, "Boost Min", -50);
	failed |= !put(ar, "Enable", bEnabled);
	if (failed)
		CLog::Write(4, "JSON Error EQ Grapihic Save");
}

void EQGraphic::load(cereal::JSONInputArchive& ar)
{
	bool failed = !getWithin(ar, "Boost", fBoost, fMinBoost, fMaxBoost);
	failed |= !get(ar, "Enable", bEnabled);
	mSetBoost(fBoost);
	if (failed)
		CLog::Write(4, "JSON Error EQ Graphic Load");
}

void EQBaseSlope::save(cereal::JSONOutputArchive& ar)
{
	bool failed = !put(ar, "Frequency", truncated(fFrequency));
	failed |= !put(ar, "Slope", fSlope);
	failed |= !put(ar, "Boost", fBoost);
	failed |= !put(ar, "Boost Max", 12);
	failed |= !put(ar, "Boost Min", -50);
	failed |= !put(ar, "Enable", bEnabled);
	if (failed)
		CLog::Write(4, "JSON Error EQ Slope Save");
}

void EQBaseSlope::load(cereal::JSONInputArchive& ar)
{
	// A shelf's slope is positive. Steeper than 1 is a real shelf with some
	// overshoot (the speakers' own tuning uses 1.5); one too steep for the
	// boost designs as pass-through, as the setter does.
	bool failed = !getWithin(ar, "Slope", fSlope, 0.0001f, std::numeric_limits<float>::max());
	failed |= !getWithin(ar, "Boost", fBoost, fMinBoost, fMaxBoost);
	failed |= !get(ar, "Enable", bEnabled);
	mSetBoost(fBoost);
	if (failed)
		CLog::Write(4, "JSON Error EQ Slope Load");
}

namespace {

constexpr std::array<const char*, 16> kGraphicKeys = {
	"GEQ25HZ",   "GEQ40HZ",   "GEQ63HZ",   "GEQ100HZ",   "GEQ160HZ",   "GEQ250HZ",
	"GEQ400HZ",  "GEQ630HZ",  "GEQ1000HZ", "GEQ1600HZ",  "GEQ2500HZ",  "GEQ4000HZ",
	"GEQ6300HZ", "GEQ10000HZ", "GEQ16000HZ", "GEQ20000HZ"};

template <class Archive, class Stages>
bool stageList(Archive& ar, const Stages& stages)
{
	bool failed = false;
	for (size_t i = 0; i < stages.size(); i++) {
		const std::string key = "S" + std::to_string(i + 1);
		failed |= !record::nested(ar, key.c_str(), [&] {
			if constexpr (std::is_same_v<Archive, record::Out>)
				stages[i]->save(ar);
			else
				stages[i]->load(ar);
		});
	}
	return !failed;
}

template <class Archive>
void graphicBands(Archive& ar, const std::array<EQGraphic*, 16>& bands)
{
	bool failed = false;
	for (size_t i = 0; i < bands.size(); i++)
		failed |= !record::nested(ar, kGraphicKeys[i], [&] {
			if constexpr (std::is_same_v<Archive, record::Out>)
				bands[i]->save(ar);
			else
				bands[i]->load(ar);
		});
	if (failed)
		CLog::Write(4, "JSON Error GEQ");
}

}  // namespace

void EQGraphic16::save(cereal::JSONOutputArchive& ar)
{
	graphicBands(ar, mBands());
}

void EQGraphic16::load(cereal::JSONInputArchive& ar)
{
	graphicBands(ar, mBands());
}

void EQVector::save(cereal::JSONOutputArchive& ar)
{
	if (!stageList(ar, vStages))
		CLog::Write(4, "JSON Error PEQ");
}

void EQVector::load(cereal::JSONInputArchive& ar)
{
	if (!stageList(ar, vStages))
		CLog::Write(4, "JSON Error PEQ");
}

void EQParametric7::save(cereal::JSONOutputArchive& ar)
{
	if (!stageList(ar, mGetVector()))
		CLog::Write(4, "JSON Error PEQ");
}

void EQParametric7::load(cereal::JSONInputArchive& ar)
{
	if (!stageList(ar, mGetVector()))
		CLog::Write(4, "JSON Error PEQ");
}

void EQParametric5::save(cereal::JSONOutputArchive& ar)
{
	if (!stageList(ar, mStages()))
		CLog::Write(4, "JSON Error PEQ");
}

void EQParametric5::load(cereal::JSONInputArchive& ar)
{
	if (!stageList(ar, mStages()))
		CLog::Write(4, "JSON Error PEQ");
}

namespace {

// One record shape for both crossover kinds.
template <class X>
bool saveCrossover(record::Out& ar, int frequency, bool enable, const std::string& type)
{
	bool failed = !put(ar, "Frequency", frequency);
	failed |= !put(ar, "Enable", enable);
	failed |= !put(ar, "Type", type);
	return !failed;
}

template <class X>
void loadCrossover(record::In& ar, X& x, float& frequency, bool& enable, std::string& type)
{
	bool failed = !record::getNumber(ar, "Frequency", frequency);
	failed |= !get(ar, "Enable", enable);
	failed |= !get(ar, "Type", type);
	// The type setter rewrites every stage with the stored enable flag; an
	// unknown type is refused and the crossover keeps running the old one.
	x.mSetFilterType(std::string(type));
	x.mSetFrequency(frequency);
	if (failed)
		CLog::Write(4, "Crossover");
}

}  // namespace

void Crossover::save(cereal::JSONOutputArchive& ar)
{
	if (!saveCrossover<Crossover>(ar, truncated(_F0), _En, _SCtype))
		CLog::Write(4, "Crossover");
}

void Crossover::load(cereal::JSONInputArchive& ar)
{
	loadCrossover(ar, *this, _F0, _En, _SCtype);
}

void SimpleCrossover::save(cereal::JSONOutputArchive& ar)
{
	if (!saveCrossover<SimpleCrossover>(ar, truncated(_F0), _En, _SCtype))
		CLog::Write(4, "Crossover");
}

void SimpleCrossover::load(cereal::JSONInputArchive& ar)
{
	loadCrossover(ar, *this, _F0, _En, _SCtype);
}
