// Message lines from the display update tool, as the store reads them.
#include <cstddef>
#include <cstdint>
#include <sstream>
#include <string>

#include "DisplayMessage.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
	std::stringstream line(std::string(reinterpret_cast<const char*>(data), size));
	DisplayMessage m(line);
	(void)m.HasExpired(0);
	return 0;
}
