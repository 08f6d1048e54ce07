/*
 * Runs six EQ stages in series as one high-pass or low-pass crossover. A filter type picks,
 * through the tables in CrossoverTypes.h, which stages are active, which design each takes and
 * where it sits in a cascade. Changes of type or enable go through mUpdateCrossover, which
 * rebuilds the tables and rewrites every stage; a frequency change goes straight to the stages.
 * _Enabled is shared with the plot, so the curve sums the stages that are switched on.
 */
#include "zeltadsp/Crossover.h"

#include <algorithm>

#include "CrossoverTypes.h"

using namespace zeltadsp::crossover;

Crossover::Crossover(uint16_t a1, uint16_t a2, uint16_t a3, uint16_t a4, uint16_t a5, uint16_t a6,
		     uint8_t type, uint8_t pass, float frequency, bool is1701)
	: _Ctype(clampType(type)),
	  _SCtype(kTypeNames[_Ctype]),
	  _Pass(clampPass(pass)),
	  _En(true),
	  _F0(startFrequency(frequency, _Pass)),
	  _types{9, 11, 9, 11, 9, 9},
	  _Enabled{0, 0, 0, 0, 0, 0}
{
	// The stages start on whole hertz: 99.7 gives 99 here while _F0 keeps 99.7, and 5 gives 20.
	const uint16_t f = stageFrequency(_F0);
	_S1 = std::make_unique<EQChannel>(a1, 9, f, is1701);
	_S2 = std::make_unique<EQBaseFirst>(a2, 11, f, 0.0f, is1701);
	_S3 = std::make_unique<EQChannel>(a3, 9, f, is1701);
	_S4 = std::make_unique<EQBaseFirst>(a4, 11, f, 0.0f, is1701);
	_S5 = std::make_unique<EQChannel>(a5, 9, f, is1701);
	_S6 = std::make_unique<EQChannel>(a6, 9, f, is1701);
	mInitFilterTypes();
	mUpdateCrossover();
}

Crossover::~Crossover() = default;

void Crossover::mInitFilterTypes()
{
	_FilterTypes.assign(kTypeNames.begin(), kTypeNames.end());
}

std::array<EQChannel*, 6> Crossover::mStages()
{
	return {_S1.get(), _S2.get(), _S3.get(), _S4.get(), _S5.get(), _S6.get()};
}

void Crossover::mUpdateCrossover()
{
	CLog::Write(1, "Update Filter\n");
	const auto stages = mStages();
	// When off, the setup is left alone and writeChain clears _Enabled; switching on again refills
	// it from the type.
	if (_En) {
		const bool lowPass = _Pass == 1;
		const uint8_t second = secondOrderDesign(familyOf(_Ctype), lowPass);
		const uint8_t first = firstOrderDesign(lowPass);
		// The slots follow S1 to S6. Type 1 as low pass gives {8, 10, 8, 10, 8, 8}, with S1 and S3
		// active.
		const uint8_t designs[6] = {second, first, second, first, second, second};
		std::copy(std::begin(designs), std::end(designs), std::begin(_types));
		// Must come before writeChain, whose mEnable calls design the stages from the order and
		// section placed here.
		applySetup(stages, _Ctype, _Enabled);
	}
	writeChain(stages, _types, _Enabled, _En);
}

uint8_t Crossover::mSetFilterType(uint8_t type)
{
	// Keeps the index inside kTypeNames and kSetups.
	if (type >= kTypeCount)
		return eDSPReturnFailure;
	const bool changed = type != _Ctype;
	_Ctype = type;
	_SCtype = kTypeNames[type];
	if (changed && UpdateCallback)
		UpdateCallback();
	mUpdateCrossover();
	return changed ? eDSPReturnSuccess : eDSPReturnNoUpdate;
}

uint8_t Crossover::mSetFilterType(std::string name)
{
	const auto it = std::find(_FilterTypes.begin(), _FilterTypes.end(), name);
	if (it == _FilterTypes.end())
		return eDSPReturnFailure;
	// The list is a copy of kTypeNames in the same order, so the position found is the type
	// number.
	_Ctype = static_cast<uint8_t>(it - _FilterTypes.begin());
	const bool changed = name != _SCtype;
	if (changed && UpdateCallback)
		UpdateCallback();
	_SCtype = name;
	mUpdateCrossover();
	return changed ? eDSPReturnSuccess : eDSPReturnNoUpdate;
}

uint8_t Crossover::mSetFrequency(float hz)
{
	// 10 Hz is accepted and kept in _F0, though the stages, with a 20 Hz minimum, do not follow.
	const uint8_t ret = setChainFrequency(mStages(), _F0, hz);
	if (ret == eDSPReturnSuccess && UpdateCallback)
		UpdateCallback();
	return ret;
}

uint8_t Crossover::mSetEnable(bool enable)
{
	const bool changed = enable != _En;
	_En = enable;
	mUpdateCrossover();
	if (changed && UpdateCallback)
		UpdateCallback();
	return changed ? eDSPReturnSuccess : eDSPReturnNoUpdate;
}

uint8_t Crossover::mGetFilterType()
{
	return _Ctype;
}

std::string Crossover::mGetFilterTypeString()
{
	return _SCtype;
}

float Crossover::mGetFrequency()
{
	return _F0;
}

bool Crossover::mGetEnable()
{
	return _En;
}

std::vector<std::string> Crossover::mGetFilterTypes()
{
	return _FilterTypes;
}

uint8_t Crossover::mSetCallback(std::function<void()> callback)
{
	// Replaces the former callback; an empty function turns notification off, since callers test
	// it first.
	UpdateCallback = std::move(callback);
	return eDSPReturnSuccess;
}

std::vector<std::pair<float, float>> Crossover::mGetPlot(uint32_t points)
{
	return chainPlot(mStages(), _Enabled, points);
}

CrossoverHP::CrossoverHP(uint16_t a1, uint16_t a2, uint16_t a3, uint16_t a4, uint16_t a5,
			 uint16_t a6, uint8_t type, float frequency, bool is1701)
	: Crossover(a1, a2, a3, a4, a5, a6, type, 0, frequency, is1701)
{
}

CrossoverLP::CrossoverLP(uint16_t a1, uint16_t a2, uint16_t a3, uint16_t a4, uint16_t a5,
			 uint16_t a6, uint8_t type, float frequency, bool is1701)
	: Crossover(a1, a2, a3, a4, a5, a6, type, 1, frequency, is1701)
{
}
