#pragma once
// The table of personalities of the appliance program: which personality
// runs each device type. The core knows the types, not the personalities;
// a new personality is its folder and a line here.
class ApplianceFactory;

void RegisterPersonalities(ApplianceFactory& factory);
