#include "PersonalityTable.h"

#include "ApplianceFactory.h"
#include "HBX.h"
#include "IOcontroller.h"
#include "LNK25P2.h"
#include "OBX.h"
#include "VoIP.h"

void RegisterPersonalities(ApplianceFactory& factory)
{
	factory.Register("kr-io", &IOcontroller::Create);
	factory.Register("kr-obx07", &OBX::Create);
	for (const char* type : {"kr-voip", "kr-m730v2", "kr-m730v3"})
		factory.Register(type, &VoIP::Create);
	factory.Register("kr-hbx", &HBX::Create);
	for (const char* type : {"kr-lnk25p2", "kr-rkt07"})
		factory.Register(type, &LNK25P2::Create);
}
