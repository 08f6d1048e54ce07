// Input: an SDP body as a peer would send it. It is parsed, answered as an
// offer and read as an answer; every outcome must be a clean refusal or a
// usable result.
#include "SdpNegotiator.h"

#include <cstdint>
#include <cstdlib>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
	static const std::vector<SdpCodec> codecs = sdpDefaultCodecs();
	std::string_view text(reinterpret_cast<const char*>(data), size);
	SdpAudio audio;
	std::string why;
	if (!sdpParse(text, &audio, &why))
		return 0;
	SdpLocal local;
	local.ip = "192.0.2.1";
	local.port = 4000;
	std::string answer;
	SdpResult r = sdpAnswerOffer(audio, local, codecs, &answer);
	if (r.ok) {
		// Our own answer must read back to the same choice.
		SdpAudio back;
		if (!sdpParse(answer, &back, &why))
			abort();
		SdpResult again = sdpReadAnswer(back, codecs);
		if (!again.ok || again.codec.id != r.codec.id)
			abort();
	}
	(void)sdpReadAnswer(audio, codecs);
	(void)sdpBuildRefusal(local, audio);
	return 0;
}
