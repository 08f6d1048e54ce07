#pragma once
// The codec names a line stream's setting may give, and the stream kind
// the sending tool takes for each (the program's shared texts).
#include <string>

#include "KorvaneShared.h"

struct ZR450PConstants {
	static inline const std::string& sCodecG722 = ::sCodecG722;
	static inline const std::string& sCodecG711u = ::sCodecG711u;
	static inline const std::string& sCodecG711a = ::sCodecG711a;
	static inline const std::string& sCodecOPUS = ::sCodecOPUS;
	static inline const std::string sCodecStreamG722 = "stream-g722";
	static inline const std::string sCodecStreamULaw = "stream-ulaw";
	static inline const std::string sCodecStreamALaw = "stream-alaw";
	static inline const std::string sCodecStreamOPUS = "stream";

	// The stream kind of a codec name (exact match); null for another name.
	static const std::string* StreamKind(const std::string& codec)
	{
		for (const auto& [name, kind] : {std::pair{&sCodecG722, &sCodecStreamG722},
						 std::pair{&sCodecG711u, &sCodecStreamULaw},
						 std::pair{&sCodecG711a, &sCodecStreamALaw},
						 std::pair{&sCodecOPUS, &sCodecStreamOPUS}})
			if (codec == *name)
				return kind;
		return nullptr;
	}
};
