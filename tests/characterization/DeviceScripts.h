#pragma once
// The script every device type runs, from the table in DeviceScripts.table:
// the steps in their fixed order, each run or left out per type.
#include <string>
#include <vector>

enum class Step {
	Start,             // the demo comes up: READY=1, every account registered
	ZonePage,          // a zone page starts (and goes on until PageEnd)
	AllCall,           // an all-call over the zone page, three seconds
	EmergencyAllCall,  // an emergency all-call over it, three seconds
	Mute,              // NOTIFY mute
	Unmute,            // NOTIFY unmute
	IncomingCall,      // the paging server calls the unit during the page
	PlacedCall,        // the unit calls the paging server during the page
	PageEnd,           // the zone page stops
	Sighup,            // the configuration changed: SIGHUP
	Stop,              // the demo is stopped
};

// The step's name in the table and in reference files.
const char* StepName(Step s);

struct DeviceScript {
	std::string type;
	std::vector<Step> steps;  // Start first, Stop last
};

// Every row of the table; throws std::runtime_error on a malformed one.
std::vector<DeviceScript> ReadDeviceScripts(const std::string& tablePath);
// Whether the type's script has `step`.
bool HasStep(const DeviceScript& script, Step step);
// The type as a test's name ("kr-voip" as kr_voip).
std::string TestNameOf(const DeviceScript& script);

// The users of the accounts of a demo root's SIP.config, in order.
std::vector<std::string> AccountUsers(const std::string& root);
// Where `user` last registered, from the demo server's log ("" before it
// has).
std::string RegisteredAt(const std::string& root, const std::string& user);
