// Every frame the appliance receives from the bus goes through Parse, and
// the receive threads log what they parsed.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <sstream>

#include "FrameClassifier.h"
#include "KorvaneMsgFrame.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
	can_frame in{};
	if (size)
		std::memcpy(&in, data, size < sizeof in ? size : sizeof in);
	KorvaneMsgFrame frame;
	bool valid = frame.Parse(in);
	if (valid && (in.len > 8 || !(in.can_id & CAN_EFF_FLAG) || (in.can_id & CAN_ERR_FLAG)))
		__builtin_trap();
	std::ostringstream log;
	log << frame;
	FrameClassifier::isDiscovery(frame);
	can_frame out;
	if (frame.Unparse(out) && out.len > 8)
		__builtin_trap();
	return 0;
}
