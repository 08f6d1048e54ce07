// Every configuration file of the appliance goes through this parser; the
// files come from the server and the web front end.
#include <cstddef>
#include <cstdint>
#include <map>
#include <string>

#include "ConfigFile.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
	std::map<std::string, std::string> values;
	std::string text(reinterpret_cast<const char*>(data), size);
	HD::ConfigFileReader::parseText(text, values);
	for (const auto& [key, value] : values) {
		// Whatever was stored is trimmed text without comments.
		if (key.empty() || key.find('#') != std::string::npos || value.find('#') != std::string::npos)
			__builtin_trap();
	}
	return 0;
}
