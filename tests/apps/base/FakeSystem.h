#pragma once
// Standard commands that the base and its readers may run (systemctl for
// LLDP, ip for the link reset) replaced by logging fakes: a test must never
// act on the host's services or interfaces.
#include "support/FakeTool.h"
#include "support/TempRoot.h"

inline void installFakeSystemCommands(const testsupport::TempRoot& root)
{
	for (const char* tool : {"systemctl", "ip", "reboot", "pkill"})
		testsupport::FakeTool::installOnPath(root, tool);
	testsupport::FakeTool::install(root, "/sbin/ip");
}

// A test root with the fakes above in place.
class FakeSystemRoot : public testsupport::TempRoot {
public:
	FakeSystemRoot() { installFakeSystemCommands(*this); }
};
