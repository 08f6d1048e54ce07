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
	// Once plain, once with optional SDES-SRTP.
	for (bool srtp : {false, true}) {
		SdpLocal local;
		local.ip = "192.0.2.1";
		local.port = 4000;
		local.srtp = srtp;
		local.srtpKey80.fill(0x5a);
		local.srtpKey32.fill(0xa5);
		std::string answer;
		SdpResult r = sdpAnswerOffer(audio, local, codecs, &answer);
		if (r.ok) {
			// Our own answer must read back to the same choice.
			SdpAudio back;
			if (!sdpParse(answer, &back, &why))
				abort();
			bool secure = r.srtp.suite != SM_SRTP_NONE;
			if (back.crypto.size() != (secure ? 1u : 0u))
				abort();
			// Read as the offerer would, its key on the tag we offer that suite with.
			SdpLocal offerer = local;
			offerer.srtpKey80 = offerer.srtpKey32 = r.srtp.rxKey;
			if (secure)
				back.crypto[0].tag = r.srtp.suite == SM_SRTP_AES_CM_128_HMAC_SHA1_80 ? "1" : "2";
			SdpResult again = sdpReadAnswer(back, codecs, &offerer);
			if (!again.ok || again.codec.id != r.codec.id || again.srtp.suite != r.srtp.suite ||
			    (secure && again.srtp.rxKey != r.srtp.txKey))
				abort();
		}
		(void)sdpReadAnswer(audio, codecs, &local);
		(void)sdpBuildRefusal(local, audio);
	}
	return 0;
}
