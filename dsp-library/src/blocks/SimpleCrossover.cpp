/*
 * Builds a crossover filter from four chained stages, alternating second-order and first-order
 * sections. The chosen type and pass direction decide each stage's design and whether it takes
 * part. Changes of type or enable pass through mUpdateCrossover, which works out the designs and
 * writes the whole chain; a frequency change goes straight to the stages. _Enabled is shared with
 * the plot, so the curve follows the last set-up.
 */
#include "zeltadsp/SimpleCrossover.h"

#include <algorithm>

#include "CrossoverTypes.h"

using namespace zeltadsp::crossover;

namespace {

// Marks that no implemented type has been applied yet.
constexpr uint8_t kNoType = 0xFF;

bool implemented(uint8_t type)
{
	switch (type) {
	case 0: case 1: case 2: case 5: case 6: case 7: case 12: case 13: case 14:
		return true;
	default:
		return false;
	}
}

std::string nameOf(uint8_t type)
{
	return implemented(type) ? kTypeNames[type] : "";
}

}  // namespace

// _SCtype is built from _Ctype and _F0 from _Pass, so the class must declare _Ctype and _Pass
// before them; members are initialised in declaration order.
SimpleCrossover::SimpleCrossover(uint16_t a1, uint16_t a2, uint16_t a3, uint16_t a4, uint8_t type,
				 uint8_t pass, float frequency, bool is1701)
	: _Ctype(clampType(type)),
	  _SCtype(nameOf(_Ctype)),
	  _Pass(clampPass(pass)),
	  _En(true),
	  _F0(startFrequency(frequency, _Pass)),
	  _types{9, 11, 9, 11},
	  _Enabled{0, 0, 0, 0},
	  uSetupType(kNoType)
{
	const uint16_t f = stageFrequency(_F0);
	_S1 = std::make_unique<EQChannel>(a1, 9, f, is1701);
	_S2 = std::make_unique<EQBaseFirst>(a2, 11, f, 0.0f, is1701);
	_S3 = std::make_unique<EQChannel>(a3, 9, f, is1701);
	_S4 = std::make_unique<EQBaseFirst>(a4, 11, f, 0.0f, is1701);
	mUpdateCrossover();
}

SimpleCrossover::~SimpleCrossover() = default;

std::array<EQChannel*, 4> SimpleCrossover::mStages()
{
	return {_S1.get(), _S2.get(), _S3.get(), _S4.get()};
}

// Computes the stage designs and writes them. While the crossover is disabled, the designs and
// flags stay as they were, and the chain is written with _En false.
void SimpleCrossover::mUpdateCrossover()
{
	CLog::Write(1, "Update Filter\n");
	const auto stages = mStages();
	if (_En) {
		// A type without a four-stage form keeps the set-up in force.
		if (implemented(_Ctype))
			uSetupType = _Ctype;
		// Still kNoType if the constructor was given a type without a four-stage form; then no
		// stage takes part.
		if (uSetupType != kNoType) {
			const bool lowPass = _Pass == 1;
			const uint8_t second = secondOrderDesign(familyOf(uSetupType), lowPass);
			const uint8_t first = firstOrderDesign(lowPass);
			_types[0] = second;
			_types[1] = first;
			// Type 6 is the exception: its third stage uses the low-order design, while the first
			// keeps that of its own family.
			_types[2] = uSetupType == 6 ? secondOrderDesign(Family::LowOrder, lowPass) : second;
			_types[3] = first;
			applySetup(stages, uSetupType, _Enabled);
		} else {
			std::fill(std::begin(_Enabled), std::end(_Enabled), 0);
		}
	}
	writeChain(stages, _types, _Enabled, _En);
}

// By number, a known type without a four-stage form is accepted: it is stored with an empty name
// while the filter keeps its previous set-up.
uint8_t SimpleCrossover::mSetFilterType(uint8_t type)
{
	if (type >= kTypeCount)
		return eDSPReturnFailure;
	const bool changed = type != _Ctype;
	_Ctype = type;
	_SCtype = nameOf(type);
	mUpdateCrossover();
	return changed ? eDSPReturnSuccess : eDSPReturnNoUpdate;
}

// By name, only implemented types are accepted; a refusal leaves type, name and filter untouched.
uint8_t SimpleCrossover::mSetFilterType(std::string name)
{
	const auto it = std::find(kTypeNames.begin(), kTypeNames.end(), name);
	if (it == kTypeNames.end())
		return eDSPReturnFailure;
	const uint8_t type = static_cast<uint8_t>(it - kTypeNames.begin());
	if (!implemented(type))
		return eDSPReturnFailure;
	// Compared with the stored name, which is empty after an unimplemented type was set by number,
	// so a real name then counts as a change.
	const bool changed = name != _SCtype;
	_Ctype = type;
	_SCtype = name;
	mUpdateCrossover();
	return changed ? eDSPReturnSuccess : eDSPReturnNoUpdate;
}

std::string SimpleCrossover::mGetFilterTypeString()
{
	return _SCtype;
}

uint8_t SimpleCrossover::mSetFrequency(float hz)
{
	// Works on the stages directly, as their designs do not change with frequency.
	return setChainFrequency(mStages(), _F0, hz);
}

float SimpleCrossover::mGetFrequency()
{
	return _F0;
}

uint8_t SimpleCrossover::mSetEnable(bool enable)
{
	const bool changed = enable != _En;
	_En = enable;
	mUpdateCrossover();
	return changed ? eDSPReturnSuccess : eDSPReturnNoUpdate;
}

bool SimpleCrossover::mGetEnable()
{
	return _En;
}

std::vector<std::pair<float, float>> SimpleCrossover::mGetPlot(uint32_t points)
{
	return chainPlot(mStages(), _Enabled, points);
}
