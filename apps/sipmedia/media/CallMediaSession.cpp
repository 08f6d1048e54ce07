/*
 * Gives each SIP call a socket pair from the configured port range and, once the call's parameters
 * are known, an RTP stream that is joined to the conference bridge. The factory opens the
 * transport first, so the local port is known before start() is called. start() can be repeated:
 * it tears the old stream down and builds a new one on the same transport. Objects the media
 * thread may still be using are retired through the engine instead of being deleted.
 */
#include "media/CallMediaSession.h"

#include "SipLog.h"
#include "SipUserAgent.h"
#include "media/MediaEngine.h"
#include "media/MediaStack.h"

#include <arpa/inet.h>
#include <atomic>

namespace {

std::atomic<unsigned> g_nextPort{0};

std::unique_ptr<MediaTransport> openCallTransport(const std::string& localIp)
{
	in_addr addr{};
	if (localIp.empty() || inet_pton(AF_INET, localIp.c_str(), &addr) != 1)
		addr.s_addr = htonl(INADDR_ANY);
	unsigned lo = 4000, hi = 4999;
	if (sua_is_created()) {
		if (const sua_media_config* mc = sua_get_media_config()) {
			lo = mc->rtp_port_min;
			hi = mc->rtp_port_max;
		}
	}
	// Pairs begin on an even port, so 4001 becomes 4002.
	lo += lo & 1;
	std::unique_ptr<MediaTransport> tp;
	if (lo + 1 > hi) {
		// On failure `tp` stays empty, which the caller checks.
		(void)MediaTransport::createUnicast(addr, 0, tp);
		return tp;
	}
	unsigned pairs = (hi - lo + 1) / 2;
	// The counter is shared by all calls, so a search goes on where the last one ended. With 4000
	// to 4999 there are 500 pairs, and each is tried at most once.
	for (unsigned i = 0; i < pairs; ++i) {
		unsigned k = g_nextPort.fetch_add(1) % pairs;
		if (MediaTransport::createUnicast(addr, uint16_t(lo + 2 * k), tp) == SM_SUCCESS)
			return tp;
	}
	return nullptr;
}

}  // namespace

CallMediaSession::CallMediaSession(sua_call_id call, std::unique_ptr<MediaTransport> tp, CallMediaEvents& events)
	: call_(call), tp_(std::move(tp)), events_(events)
{
}

CallMediaSession::~CallMediaSession()
{
	stop();
	// The pass under way may still read from or send on it.
	MediaEngine::get().retire(tp_.release());
}

uint16_t CallMediaSession::localPort() const
{
	return tp_->localPort();
}

sm_status_t CallMediaSession::start(const CallMediaParams& params)
{
	stop();
	const CodecInfo* codec = media_find_codec(params.codec.id.c_str());
	if (!codec)
		return SM_ENOTFOUND;
	MediaStreamParams p;
	p.codec = codec;
	p.dir = params.dir;
	p.rxPt = uint8_t(params.codec.pt);
	p.txPt = uint8_t(params.codec.pt);
	p.telephoneEventPt = params.codec.telephoneEventPt;
	p.remote.sin_family = AF_INET;
	if (inet_pton(AF_INET, params.remoteIp.c_str(), &p.remote.sin_addr) == 1 && p.remote.sin_addr.s_addr != 0)
		p.remote.sin_port = htons(params.remotePort);
	p.jbMin = 1;
	p.jbMax = 50;
	p.checkSource = true;
	p.srtp = params.srtp;
	MediaStream* s = nullptr;
	sm_status_t st = MediaStream::create(tp_.get(), p, &s);
	if (st != SM_SUCCESS)
		return st;
	s->setCallStream(true);
	dtmf_ = new DtmfTarget{call_, &events_};
	// Set before the stream starts, so that no early digit is missed.
	s->setDtmfHandler(&CallMediaSession::onDtmf, dtmf_);
	st = s->start();
	if (st != SM_SUCCESS) {
		// Nothing is left to do when it fails.
		(void)media_stream_destroy(s);
		MediaEngine::get().retire(dtmf_);
		dtmf_ = nullptr;
		return st;
	}
	stream_ = s;
	int slot = -1;
	st = sm_conf_add_port(s->port(), &slot);
	if (st == SM_SUCCESS)
		slot_ = slot;
	else
		sm_log(2, "media", "Call %d: %s audio cannot join the bridge (status %d)", call_, codec->id, st);
	return SM_SUCCESS;
}

void CallMediaSession::stop()
{
	// The bridge holds a bare pointer to the stream's port, so the port leaves the bridge before
	// the stream is destroyed.
	if (slot_ >= 0) {
		// Nothing is left to do when it fails.
		(void)sm_conf_remove_port(slot_);
		slot_ = -1;
	}
	if (stream_) {
		// Nothing is left to do when it fails.
		(void)media_stream_destroy(stream_);
		stream_ = nullptr;
	}
	MediaEngine::get().retire(dtmf_);
	dtmf_ = nullptr;
}

void CallMediaSession::onDtmf(void* arg, int digit)
{
	auto* target = static_cast<DtmfTarget*>(arg);
	target->events->onDtmfDigit(target->call, digit);
}

std::unique_ptr<CallMedia> KorvaneCallMediaFactory::create(sua_call_id call, const std::string& localIp,
							   CallMediaEvents& events)
{
	auto tp = openCallTransport(localIp);
	if (!tp)
		return nullptr;
	return std::make_unique<CallMediaSession>(call, std::move(tp), events);
}

void media_install_call_media()
{
	static KorvaneCallMediaFactory factory;
	sua_set_call_media_factory(&factory);
}
