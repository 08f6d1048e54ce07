#pragma once
// The level a station call gets from its port's class of service: a port
// that may call Urgent but not Normal at this time of day has every Normal
// or Urgent call raised to Urgent; otherwise such a call is Normal. Other
// levels (tones, alarms) pass unchanged. Pure; any thread.
#include "lib/CAN/KorvanePort.h"

class KorvaneConfiguration;

class CallLevel {
public:
	// `day`: whether the day half of the class of service applies now.
	static int Choose(int level, bool day, const port_cos_t& cos);
	// As above for `port` at the present time of day of `configuration`
	// (office hours 08:00 to 17:00 when there is none yet).
	static int ForPort(int level, KorvanePort* port, const KorvaneConfiguration* configuration);
};
