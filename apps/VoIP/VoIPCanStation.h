#pragma once
// The speaker's station inputs over the CAN bus manager (its event handler),
// and station port 1 that they serve.
#include "CanStation.h"
#include "VoIPeventHandler.h"

using VoIPCanStation = CanStation<VoIPeventHandler>;
