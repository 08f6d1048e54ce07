#pragma once
// The power-sense inputs that the PoE-powered models read once when they
// are built: the AT line (which power source the board runs on) and the
// three PoE class lines T0, T1, T2 (the class the supply granted).
//
// A line that cannot be read (not exported, unreadable, or holding neither
// "0" nor "1") never grants power: the AT line counts as "not 0" and the
// PoE class as 0, the most limiting rows of the models' tables. That is
// logged once per reading (level 4), naming the line.
#include <cstdint>

#include "zeltadsp/VolumeTypes.h"

class GPIOIN;

namespace zeltadsp::powersense {

inline constexpr uint32_t kATLine = 64;
inline constexpr uint32_t kT0Line = 86;
inline constexpr uint32_t kT1Line = 88;
inline constexpr uint32_t kT2Line = 89;

// The AT line's level, 0 or 1 (1 when it cannot be read).
uint16_t readAT(GPIOIN& line);

// The class of the levels T0, T1, T2 (each 0 or 1).
ePOEPDClass poeClassOf(unsigned t0, unsigned t1, unsigned t2);

// Reads T0, T1 and T2 once each, in that order; class 0 when any of them
// cannot be read.
ePOEPDClass readPOEClass(GPIOIN& t0, GPIOIN& t1, GPIOIN& t2);

}  // namespace zeltadsp::powersense
