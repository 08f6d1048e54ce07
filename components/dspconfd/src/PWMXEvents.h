#pragma once
// Edge handlers of the power amplifier with mixer: the protection line
// classifies the amplifier's state, logs it (rate-limited) and touches the
// protection marker when protection is reported; the channel-1 clip line
// reports clip while not muted.
//
// One thread: the server's loop.
#include "ProtectionReport.h"

class GPIOIN;
class krpwxxx;

namespace pwmx {

// The protection handler's work for one edge of `eventLine` (null: none);
// returns whether protection is reported.
bool protectionEvent(krpwxxx& model, GPIOIN* eventLine, protection::Throttle& throttle);

// The throttle of the process's handler.
protection::Throttle& processThrottle();

}  // namespace pwmx
