// Input: one byte choosing the codec, then packets, each a 16-bit
// big-endian length and that many bytes; a packet with an odd length is
// followed by one frame played, as the sound clock would ask for it.
#include "media/AudioCodec.h"
#include "media/MediaStream.h"
#include "media/MediaTransport.h"

#include <arpa/inet.h>
#include <cstdint>
#include <cstdlib>
#include <memory>

namespace {

MediaStream* streamFor(unsigned which)
{
	static const char* const ids[] = {"g722/16000", "opus/48000", "pcmu/8000", "pcma/8000"};
	static MediaStream* streams[4] = {};
	static std::unique_ptr<MediaTransport> transports[4];
	if (streams[which])
		return streams[which];
	in_addr lo{};
	lo.s_addr = htonl(INADDR_LOOPBACK);
	if (MediaTransport::createUnicast(lo, 0, transports[which]) != SM_SUCCESS)
		abort();
	MediaStreamParams p;
	p.codec = media_find_codec(ids[which]);
	p.dir = SM_MEDIA_DIR_DECODING;
	p.rxPt = p.codec->pt;
	p.telephoneEventPt = 101;
	p.jbMin = 1;
	p.jbMax = 200;
	if (MediaStream::create(transports[which].get(), p, &streams[which]) != SM_SUCCESS)
		abort();
	return streams[which];
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
	if (size < 1)
		return 0;
	MediaStream* s = streamFor(data[0] % 4);
	s->reset();
	static int16_t pcm[6000];
	MediaFrame f;
	size_t off = 1;
	while (off + 2 <= size) {
		size_t len = size_t(data[off]) << 8 | data[off + 1];
		off += 2;
		if (len > size - off)
			len = size - off;
		s->injectPacket(data + off, len);
		off += len;
		if (len & 1) {
			f.buf = pcm;
			f.size = sizeof(pcm);
			s->port()->getFrame(f);
		}
	}
	return 0;
}
