#pragma once
// The SIP and media layer in one include.
#include "CallMedia.h"
#include "SipLog.h"
#include "SipLoop.h"
#include "SipRxData.h"
#include "SipStatus.h"
#include "SipTimer.h"
#include "SipUserAgent.h"
