#pragma once
// The codec names a line stream's setting may give, and the stream kind
// the sending tool takes for each.
#include <string>

struct ZR450PConstants {
	static constexpr const char* sCodecG722 = "G722";
	static constexpr const char* sCodecG711u = "G711u";
	static constexpr const char* sCodecG711a = "G711a";
	static constexpr const char* sCodecOPUS = "OPUS";
	static constexpr const char* sCodecStreamG722 = "stream-g722";
	static constexpr const char* sCodecStreamULaw = "stream-ulaw";
	static constexpr const char* sCodecStreamALaw = "stream-alaw";
	static constexpr const char* sCodecStreamOPUS = "stream";

	// The stream kind of a codec name (exact match); null for another name.
	static const char* StreamKind(const std::string& codec)
	{
		if (codec == sCodecG722)
			return sCodecStreamG722;
		if (codec == sCodecG711u)
			return sCodecStreamULaw;
		if (codec == sCodecG711a)
			return sCodecStreamALaw;
		if (codec == sCodecOPUS)
			return sCodecStreamOPUS;
		return nullptr;
	}
};
