#include <cstdio>
#include <exception>

#include "Server.h"

int main(int argc, char** argv)
{
	// A model that meets a missing board line (or another fault at start)
	// ends the process with one line naming it, for the service manager.
	try {
		return dspconfd::dspconfdMain(argc, argv);
	} catch (const std::exception& e) {
		std::fprintf(stderr, "ERROR: %s\n", e.what());
		return 1;
	}
}
