#pragma once
// Whether a page of `priority` must stay out while `current` plays: it is
// outranked (a higher number) by what plays, unless nothing plays.
#include "KorvaneShared.h"

inline bool PageOutranked(unsigned priority, unsigned current)
{
	return priority > current && current != static_cast<unsigned>(LOWEST_PRIORITY);
}
