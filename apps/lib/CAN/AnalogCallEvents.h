#pragma once
// Turns a completed analog press burst into port events, as a CAN call
// request would: privacy is cleared first, then the presses are offered to
// the port as a call.
#include "CanFactory.h"

// `who` names the handler in the log lines; `withLevel` adds the call level.
void AppendAnalogCall(CanFactory& bus, const EventInfo& analog, CanFactory::EventList& out, const char* who,
                      bool withLevel);
