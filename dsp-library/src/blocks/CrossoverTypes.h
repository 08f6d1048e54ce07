#pragma once
// The crossover filter types and how each one uses the stage chain
// S1 (second order), S2 (first), S3 (second), S4 (first), S5, S6 (second).
#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <iterator>

#include "EQPlotSum.h"
#include "zeltadsp/EQChannel.h"

// Order N and section index k of a design 12/13 stage.
struct CrossoverCascade {
	static void place(EQChannel& stage, uint8_t order, uint8_t section)
	{
		stage.fOrder = order;
		stage.fSection = section;
	}
};

namespace zeltadsp::crossover {

inline constexpr uint8_t kTypeCount = 15;

inline constexpr std::array<const char*, kTypeCount> kTypeNames = {
	"Linkwitz_Riley_12DB", "Linkwitz_Riley_24DB", "Linkwitz_Riley_36DB",
	"Linkwitz_Riley_48DB", "Butterworth_6DB",     "Butterworth_12DB",
	"Butterworth_18DB",    "Butterworth_24DB",    "Butterworth_30DB",
	"Butterworth_36DB",    "Butterworth_42DB",    "Butterworth_48DB",
	"Bessel_12DB",         "Bessel_18DB",         "Bessel_24DB",
};

inline constexpr std::array<const char*, kTypeCount> kShortNames = {
	"LR12\n", "LR24\n", "LR36\n", "LR48\n", "BW6\n",  "BW12\n", "BW18\n", "BW24\n",
	"BW30\n", "BW36\n", "BW42\n", "BW48\n", "BS12\n", "BS18\n", "BS24\n",
};

struct StageSetup {
	bool active;
	uint8_t order;		// cascade order N of a design 12/13 section
	uint8_t section;	// its index k
};

using ChainSetup = std::array<StageSetup, 6>;

// Active stages and cascade positions of each type.
inline constexpr std::array<ChainSetup, kTypeCount> kSetups = {{
	// S1                S2               S3               S4               S5               S6
	{{{false, 0, 0}, {true, 0, 0}, {false, 0, 0}, {true, 0, 0}, {false, 0, 0}, {false, 0, 0}}},
	{{{true, 0, 0}, {false, 0, 0}, {true, 0, 0}, {false, 0, 0}, {false, 0, 0}, {false, 0, 0}}},
	{{{true, 3, 0}, {true, 0, 0}, {true, 3, 0}, {true, 0, 0}, {false, 0, 0}, {false, 0, 0}}},
	{{{true, 4, 0}, {false, 0, 0}, {true, 4, 1}, {false, 0, 0}, {true, 4, 0}, {true, 4, 1}}},
	{{{false, 0, 0}, {true, 0, 0}, {false, 0, 0}, {false, 0, 0}, {false, 0, 0}, {false, 0, 0}}},
	{{{true, 0, 0}, {false, 0, 0}, {false, 0, 0}, {false, 0, 0}, {false, 0, 0}, {false, 0, 0}}},
	{{{true, 3, 0}, {true, 0, 0}, {false, 0, 0}, {false, 0, 0}, {false, 0, 0}, {false, 0, 0}}},
	{{{true, 4, 0}, {false, 0, 0}, {true, 4, 1}, {false, 0, 0}, {false, 0, 0}, {false, 0, 0}}},
	{{{true, 5, 0}, {true, 0, 0}, {true, 5, 1}, {false, 0, 0}, {false, 0, 0}, {false, 0, 0}}},
	{{{true, 6, 0}, {false, 0, 0}, {true, 6, 1}, {false, 0, 0}, {true, 6, 2}, {false, 0, 0}}},
	{{{true, 7, 0}, {true, 0, 0}, {true, 7, 1}, {false, 0, 0}, {true, 7, 2}, {false, 0, 0}}},
	{{{true, 8, 0}, {false, 0, 0}, {true, 8, 1}, {false, 0, 0}, {true, 8, 2}, {true, 8, 3}}},
	{{{true, 0, 0}, {false, 0, 0}, {false, 0, 0}, {false, 0, 0}, {false, 0, 0}, {false, 0, 0}}},
	{{{true, 0, 0}, {true, 0, 0}, {false, 0, 0}, {false, 0, 0}, {false, 0, 0}, {false, 0, 0}}},
	{{{true, 0, 0}, {false, 0, 0}, {true, 0, 0}, {false, 0, 0}, {false, 0, 0}, {false, 0, 0}}},
}};

enum class Family { LowOrder, HighOrder, Bessel };

inline Family familyOf(uint8_t type)
{
	if (type == 0 || type == 1 || type == 4 || type == 5)
		return Family::LowOrder;
	if (type >= 12 && type <= 14)
		return Family::Bessel;
	return Family::HighOrder;
}

inline const char* familyTrace(Family family)
{
	switch (family) {
	case Family::LowOrder:
		return "Low Order\n";
	case Family::Bessel:
		return "Bessel\n";
	default:
		return "High Order\n";
	}
}

// Stage designs (filter types of the stages) for a second-order stage.
inline uint8_t secondOrderDesign(Family family, bool lowPass)
{
	switch (family) {
	case Family::LowOrder:
		return lowPass ? 8 : 9;
	case Family::Bessel:
		return lowPass ? 14 : 15;
	default:
		return lowPass ? 12 : 13;
	}
}

inline uint8_t firstOrderDesign(bool lowPass)
{
	return lowPass ? 10 : 11;
}

// Stage frequency at construction: below the stages' 20 Hz minimum a
// stage would sit at (or next to) DC, so it starts at the minimum instead.
inline uint16_t stageFrequency(float hz)
{
	const unsigned f = static_cast<unsigned>(hz);
	return static_cast<uint16_t>(f < 20 ? 20 : f);
}

// Constructor arguments out of range fall back to type 0, high pass, and
// the frequency at the far end of the pass band.
inline uint8_t clampType(uint8_t type)
{
	return type < kTypeCount ? type : 0;
}

inline uint8_t clampPass(uint8_t pass)
{
	return pass <= 1 ? pass : 0;
}

inline bool frequencyInRange(float hz)
{
	return hz >= 0.0f && hz <= 20000.0f;
}

inline float startFrequency(float hz, uint8_t pass)
{
	return frequencyInRange(hz) ? hz : (pass == 1 ? 20000.0f : 0.0f);
}

template <std::size_t N>
using Stages = std::array<EQChannel*, N>;

// Active stages and cascade positions of type, traced by family and name.
template <std::size_t N>
void applySetup(const Stages<N>& stages, uint8_t type, uint8_t (&enabled)[N])
{
	const ChainSetup& setup = kSetups[type];
	for (std::size_t i = 0; i < N; i++) {
		enabled[i] = setup[i].active;
		if (setup[i].order != 0)
			CrossoverCascade::place(*stages[i], setup[i].order, setup[i].section);
	}
	CLog::Write(1, "%s", familyTrace(familyOf(type)));
	CLog::Write(1, "%s", kShortNames[type]);
}

// Rewrites the whole chain: enabled, each stage takes its design; disabled,
// every stage passes the signal through and keeps its design.
template <std::size_t N>
void writeChain(const Stages<N>& stages, const uint8_t (&types)[N], uint8_t (&enabled)[N],
		bool chainEnabled)
{
	if (chainEnabled) {
		for (std::size_t i = 0; i < N; i++)
			stages[i]->mSetType(types[i]);
	} else {
		CLog::Write(1, " CO Disabled\n");
		std::fill(std::begin(enabled), std::end(enabled), 0);
	}
	CLog::Write(1, " Update Filter\n");
	for (std::size_t i = 0; i < N; i++)
		stages[i]->mEnable(enabled[i] != 0);
}

// The corner goes to every stage; a stage refuses what is below its own
// minimum and stays where it was. 2 out of range, 1 unchanged, 0 changed.
template <std::size_t N>
uint8_t setChainFrequency(const Stages<N>& stages, float& corner, float hz)
{
	if (!frequencyInRange(hz))
		return eDSPReturnFailure;
	const bool changed = hz != corner;
	corner = hz;
	for (EQChannel* stage : stages)
		stage->mSetFrequency(hz);
	return changed ? eDSPReturnSuccess : eDSPReturnNoUpdate;
}

// Sum of the active stages' levels at S1's frequencies.
template <std::size_t N>
zeltadsp::Plot chainPlot(const Stages<N>& stages, const uint8_t (&enabled)[N], uint32_t points)
{
	zeltadsp::Plot plot = stages[0]->mGetPlot(points);
	for (auto& point : plot)
		point.second = 0.0f;
	for (std::size_t i = 0; i < N; i++)
		if (enabled[i])
			zeltadsp::addPlot(plot, stages[i]->mGetPlot(points));
	for (const auto& point : plot)
		CLog::Write(1, "%f,%f\n", point.first, point.second);
	return plot;
}

}  // namespace zeltadsp::crossover
