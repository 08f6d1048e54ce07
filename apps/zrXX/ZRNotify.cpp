// The server's NOTIFY commands on the network amplifier.
#include "ZR.h"

#include "SipMessageModule.h"

bool ZR::OnRxMsgHandler(SipRxData* rdata)
{
	if (rdata->info().compare(0, 18, "Request msg NOTIFY") != 0)
		return false;
	SipMessageModule::Respond(rdata, 400);
	return true;
}
