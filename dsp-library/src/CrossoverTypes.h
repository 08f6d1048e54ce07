#pragma once
// The crossover filter types and how each one uses the stage chain
// S1 (second order), S2 (first), S3 (second), S4 (first), S5, S6 (second).
#include <array>
#include <cstdint>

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

}  // namespace zeltadsp::crossover
