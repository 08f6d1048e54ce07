// canconfig.xml comes from the web front end and is read at every start.
#include <cstddef>
#include <cstdint>
#include <string>

#include "CanConfigModel.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
	std::string text(reinterpret_cast<const char*>(data), size);
	CanConfiguration config;
	if (!xmls::Serializable::fromXML(text, &config))
		return 0;
	// What was read prints to a text that reads again.
	CanConfiguration again;
	if (!xmls::Serializable::fromXML(config.toXML(), &again))
		__builtin_trap();
	xmls::Serializable::IdentifyClass(text);
	return 0;
}
