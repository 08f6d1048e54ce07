/*
 * Fills the factory's map from device type text to creator function; no personality is made until
 * CreateAppliance calls the stored pointer. The factory's constructor has already entered the
 * known types with a null creator, and Register overwrites that entry, so a known type left out
 * here stays known but yields null.
 */
#include "PersonalityTable.h"

#include "ApplianceFactory.h"
#include "HBX.h"
#include "IOcontroller.h"
#include "LNK25P2.h"
#include "MXPR.h"
#include "OBX.h"
#include "PW.h"
#include "QD.h"
#include "TW.h"
#include "VoIP.h"
#include "ZR.h"
#include "ZR25.h"
#include "ZR45.h"
#include "ZR450P.h"

void RegisterPersonalities(ApplianceFactory& factory)
{
	factory.Register("kr-io", &IOcontroller::Create);
	factory.Register("kr-obx07", &OBX::Create);
	for (const char* type : {"kr-voip", "kr-m730v2", "kr-m730v3"})
		factory.Register(type, &VoIP::Create);
	factory.Register("kr-hbx", &HBX::Create);
	factory.Register("kr-mix", &MXPR::Create);
	for (const char* type : {"kr-lnk25p2", "kr-rkt07"})
		factory.Register(type, &LNK25P2::Create);
	// The map compares keys by exact case, so these must match the device facts' spelling letter
	// for letter.
	for (const char* type : {"KR-TW050", "KR-TW100", "KR-TW250", "KR-TW050-G2", "KR-TW100-G2", "KR-TW250-G2"})
		factory.Register(type, &TW::Create);
	for (const char* type : {"KR-QD050", "KR-QD100", "KR-QD250", "KR-QD050-G2", "KR-QD100-G2", "KR-QD250-G2"})
		factory.Register(type, &QD::Create);
	for (const char* type : {"kr-zr12p", "kr-zr12pv"})
		factory.Register(type, &ZR::Create);
	factory.Register("kr-zr25p2", &ZR25::Create);
	factory.Register("kr-zr45p3", &ZR45::Create);
	factory.Register("kr-zr450p", &ZR450P::Create);
	for (const char* type : {"KR-PW100", "KR-PW200", "KR-PW500"})
		factory.Register(type, &PW::Create);
}
