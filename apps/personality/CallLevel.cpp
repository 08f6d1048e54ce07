/*
 * Works out a station call's level: ForPort finds whether it is day or night and hands Choose the
 * port's class of service.
 */
#include "CallLevel.h"

#include "KorvaneConfiguration.h"
#include "KorvaneUtils.h"

int CallLevel::Choose(int level, bool day, const port_cos_t& cos)
{
	if (level != KorvanePort::CALL_LVL_NORMAL && level != KorvanePort::CALL_LVL_URGENT)
		return level;
	const port_cos_level_t& now = day ? cos.day : cos.night;
	// Both flags clear still gives Normal, not a refusal; only bNormal clear with bUrgent set
	// gives Urgent.
	return !now.bNormal && now.bUrgent ? KorvanePort::CALL_LVL_URGENT : KorvanePort::CALL_LVL_NORMAL;
}

int CallLevel::ForPort(int level, KorvanePort* port, const KorvaneConfiguration* configuration)
{
	if ((level != KorvanePort::CALL_LVL_NORMAL && level != KorvanePort::CALL_LVL_URGENT) || !port)
		return level;
	const bool day = configuration ? IsDayCOS(configuration->GetDayStart(), configuration->GetNightStart())
				       : IsDayCOS("08:00:00", "17:00:00");
	return Choose(level, day, port->GetCoSInfo());
}
